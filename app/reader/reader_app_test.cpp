#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "bookserve/bookserve_test_support.h"
#include "app/ipc/app.h"
#include "app/ipc/app_state.h"
#include "app/ipc/recording_shell.h"
#include "app/ipc/test_support.h"
#include "app/reader/commands.h"
#include "app/reader/notes_sync.h"
#include "app/reader/open.h"
#include "app/reader/schemes.h"
#include "app/reader/side_files.h"
#include "app/reader/state.h"

namespace tarno::app::reader {
namespace {

namespace fs = std::filesystem;
using bookserve::testing::TempDir;
using bookserve::testing::write_zip;
using Json = nlohmann::json;

// A shell whose reader windows open (unless told otherwise) and show our page.
class ReaderShell : public ipc::RecordingShell {
 public:
  bool refuse_windows = false;
  bool open_window(std::string_view label) override {
    if (refuse_windows) return false;
    locked([&] { return windows.insert(std::string(label)); });
    return true;
  }
  std::optional<std::string> page_url(std::string_view label) override {
    if (!has_window(label)) return std::nullopt;
    return std::string("tarno://localhost/reader.html");
  }
};

const std::string kHostile =
    "<html><head><script>steal()</script><link rel=\"stylesheet\" href=\"https://evil.example/a.css\"/></head>"
    "<body onload=\"steal()\"><p onclick=\"steal()\">Hi <a href=\"javascript:steal()\">x</a>"
    "<img src=\"https://evil.example/a.png\"/></p><iframe src=\"https://evil.example/\"></iframe></body></html>";

struct Fixture {
  TempDir dir;
  ReaderShell shell;
  ipc::App app{shell};
  Fixture() {
    app.states().add(std::make_shared<ReaderState>());
    auto state = std::make_shared<ipc::AppState>();
    state->data_dir = dir / "data";
    app.states().add(state);
  }
  ipc::Answer call(const std::string& window, const std::string& name, Json body = Json::object()) {
    for (const auto& row : reader_command_rows()) {
      if (row.name != name) continue;
      ipc::TestCall c(&app, window, name, std::move(body));
      row.entry(std::move(c.inv));
      return c.answer.get();
    }
    ADD_FAILURE() << "no command " << name;
    return {};
  }
  std::string open(const fs::path& path) {
    auto id = reader_open_path(app, path.string(), std::nullopt, true);
    EXPECT_TRUE(id.has_value()) << (id ? "" : id.error().message);
    return id ? *id : std::string();
  }
  bookserve::SchemeAnswer get(const std::string& id, const std::string& rest) {
    return reader_book_answer(
        app, bookserve::SchemeCall{"GET", "tabook://localhost/" + id + "/" + rest, "reader-" + id, {}});
  }
};

void expect_clean(const std::string& body) {
  for (std::string_view bad : {"script", "steal", "onload", "onclick", "evil.example", "javascript", "iframe"})
    EXPECT_EQ(body.find(bad), std::string::npos) << bad << " in " << body;
}

TEST(ReaderOpen, EveryKindOfBookIsServedCleanThroughItsSession) {
  Fixture f;
  ASSERT_TRUE(write_zip(f.dir / "two.epub",
                        bookserve::testing::epub_entries("2.0", {{"a.xhtml", kHostile}, {"b.xhtml", kHostile}})));
  ASSERT_TRUE(write_zip(f.dir / "three.epub", bookserve::testing::epub_entries("3.0", {{"a.xhtml", kHostile}})));
  std::ofstream(f.dir / "tale.fb2")
      << "<?xml version=\"1.0\"?><FictionBook xmlns:l=\"http://www.w3.org/1999/xlink\"><description><title-info>"
         "<book-title>T</book-title></title-info></description><body><section><p onclick=\"steal()\">One "
         "<a l:href=\"javascript:steal()\">x</a></p></section><section><p>Two</p></section></body></FictionBook>";
  const std::string png = bookserve::testing::tiny_png();
  ASSERT_TRUE(write_zip(f.dir / "comic.cbz", {{"1.png", png}, {"2.png", png}}));
  for (std::string name : {"two.epub", "three.epub", "tale.fb2"}) {
    SCOPED_TRACE(name);
    const std::string id = f.open(f.dir / name);
    ASSERT_EQ(id.size(), 32u);
    EXPECT_TRUE(f.shell.has_window("reader-" + id));
    auto session = reader_session_find(f.app.states().get<ReaderState>(), id);
    ASSERT_TRUE(session);
    EXPECT_EQ(session->book_key, book_key_of(fs::canonical(f.dir / name).string()));
    const auto& book = std::get<std::shared_ptr<const bookserve::ReaderBook>>(session->book);
    ASSERT_FALSE(book->spine_paths.empty());
    for (const std::string& chapter : book->spine_paths) {
      const auto answer = f.get(id, chapter);
      EXPECT_EQ(answer.status, 200) << chapter;
      expect_clean(answer.body);
    }
    // Another reader window asking for this session's content is not answered.
    EXPECT_EQ(reader_book_answer(f.app, {"GET",
                                         "tabook://localhost/" + id + "/" + book->spine_paths[0],
                                         "reader-ffffffffffffffffffffffffffffffff",
                                         {}})
                  .status,
              404);
  }
  const std::string comic = f.open(f.dir / "comic.cbz");
  EXPECT_EQ(f.get(comic, "page/1").status, 200);
  EXPECT_EQ(f.get(comic, "page/2").status, 404);
}

TEST(ReaderOpen, ChecksThePathAndReportsFailures) {
  Fixture f;
  fs::create_directories(f.dir / "x.epub");
  std::ofstream(f.dir / "notes.fb2") << "%PDF-1.7 really a pdf";
  std::ofstream(f.dir / "scan.pdf") << "not a pdf at all";
  struct Case {
    std::string path, message;
  };
  const std::vector<Case> cases = {
      {std::string(4097, 'a'), "path too long"},           {(f.dir / "").string(), "no file name"},
      {(f.dir / "book.mobi").string(), "not a book file"}, {(f.dir / "book.epub.txt").string(), "not a book file"},
      {(f.dir / "x.epub").string(), "not a file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    auto id = reader_open_path(f.app, c.path, std::nullopt, true);
    ASSERT_FALSE(id.has_value());
    EXPECT_EQ(id.error().message, c.message);
  }
  auto missing = reader_open_path(f.app, (f.dir / "gone.EPUB").string(), std::nullopt, true);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().detail, ipc::IpcErrorDetail::ReaderNotFound);
  auto pdf = reader_session_find(f.app.states().get<ReaderState>(), f.open(f.dir / "notes.fb2"));
  ASSERT_TRUE(pdf);
  EXPECT_TRUE(std::holds_alternative<std::shared_ptr<const bookserve::PdfBook>>(pdf->book));
  const std::string failed_id = f.open(f.dir / "scan.pdf");
  auto failed = reader_session_find(f.app.states().get<ReaderState>(), failed_id);
  ASSERT_TRUE(failed && failed->open_failure);
  EXPECT_EQ(failed->open_failure->message, "reader.unsupported");
  EXPECT_EQ(f.get(failed_id, "book.pdf").status, 404);
  auto strict = reader_open_path(f.app, (f.dir / "scan.pdf").string(), std::nullopt, false);
  ASSERT_FALSE(strict.has_value());
  EXPECT_EQ(strict.error().message, "reader.unsupported");
  f.shell.refuse_windows = true;
  auto refused = reader_open_path(f.app, (f.dir / "notes.fb2").string(), std::nullopt, true);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().detail, ipc::IpcErrorDetail::ReaderWindowFailed);
  EXPECT_EQ(f.app.states().get<ReaderState>().sessions.size(), 2u);  // the refused one was removed
}

TEST(ReaderNotes, AnnotationsLiveInASideFile) {
  Fixture f;
  ASSERT_TRUE(write_zip(f.dir / "b.epub", bookserve::testing::epub_entries("3.0", {{"a.xhtml", "<p>x</p>"}})));
  const std::string window = "reader-" + f.open(f.dir / "b.epub");
  EXPECT_EQ(f.call("main", "reader_annotations").value["message"], "not a reader window");
  EXPECT_EQ(f.call("reader-" + std::string(32, 'a'), "reader_annotations").value["detail"], "reader_session_unknown");
  EXPECT_EQ(f.call(window, "reader_annotations").value, Json::array());
  for (Json bad :
       {Json{{"textExcerpt", " "}}, Json{{"textExcerpt", "x"}, {"cfi", "epubcfi("}},
        Json{{"textExcerpt", "x"}, {"cfi", "epubcfi(/6\t)"}}, Json{{"textExcerpt", std::string(32769, 'x')}}}) {
    const auto a = f.call(window, "reader_add_annotation", {{"annotation", bad}});
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.value["message"], "invalid annotation") << bad;
  }
  auto added = f.call(
      window, "reader_add_annotation",
      {{"annotation",
        {{"textExcerpt", "Hello\n  world"}, {"cfi", "epubcfi(/6/2)"}, {"createdAt", "2026-01-02T03:04:05.678Z"}}}});
  ASSERT_TRUE(added.ok) << added.value;
  EXPECT_EQ(added.value["id"], 1);
  EXPECT_EQ(added.value["textExcerpt"], "Hello world");
  EXPECT_EQ(added.value["color"], "amber");
  EXPECT_EQ(added.value["updatedAt"], "2026-01-02T03:04:05.678Z");
  auto second = f.call(window, "reader_add_annotation",
                       {{"annotation", {{"textExcerpt", ""}, {"note", "n"}, {"color", "rose"}}}});
  ASSERT_TRUE(second.ok);
  EXPECT_EQ(second.value["id"], 2);
  EXPECT_FALSE(second.value.contains("cfi"));
  auto updated = f.call(window, "reader_update_annotation", {{"id", 1}, {"patch", {{"cfi", ""}, {"color", "sage"}}}});
  ASSERT_TRUE(updated.ok);
  EXPECT_FALSE(updated.value.contains("cfi"));
  EXPECT_EQ(updated.value["color"], "sage");
  EXPECT_EQ(f.call(window, "reader_update_annotation", {{"id", 9}, {"patch", Json::object()}}).value["message"],
            "not found");
  EXPECT_EQ(f.call(window, "reader_remove_annotation", {{"id", 0}}).value["message"], "invalid annotation");
  auto left = f.call(window, "reader_remove_annotation", {{"id", 2}});
  ASSERT_TRUE(left.ok);
  EXPECT_EQ(left.value.size(), 1u);
  // The file keeps the documented key order.
  auto session = reader_session_find(f.app.states().get<ReaderState>(), window.substr(7));
  const auto file = annotation_file_path(f.dir / "data", session->book_key);
  std::ifstream in(file);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text.rfind("[{\"id\":1,\"textExcerpt\":\"Hello world\",", 0), 0u) << text;
}

TEST(ReaderNotes, AnUnreadableSideFileIsSetAsideNotOverwritten) {
  Fixture f;
  ASSERT_TRUE(write_zip(f.dir / "b.epub", bookserve::testing::epub_entries("3.0", {{"a.xhtml", "<p>x</p>"}})));
  const std::string window = "reader-" + f.open(f.dir / "b.epub");
  auto session = reader_session_find(f.app.states().get<ReaderState>(), window.substr(7));
  for (const auto& [file, command, body] : std::vector<std::tuple<fs::path, std::string, Json>>{
           {annotation_file_path(f.dir / "data", session->book_key),
            "reader_add_annotation",
            {{"annotation", {{"textExcerpt", "x"}}}}},
           {bookmark_file_path(f.dir / "data", session->book_key),
            "reader_add_bookmark",
            {{"bookmark", {{"cfi", "epubcfi(/6/2)"}, {"fraction", 0.5}, {"excerpt", "e"}}}}}}) {
    SCOPED_TRACE(command);
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "[{\"truncated";
    const auto refused = f.call(window, command, body);
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.value["code"], "conflict");
    EXPECT_FALSE(fs::exists(file));
    int aside = 0;
    for (const auto& e : fs::directory_iterator(file.parent_path()))
      if (e.path().filename().string().find(".unreadable-") != std::string::npos) {
        ++aside;
        std::ifstream in(e.path());
        EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), "[{\"truncated");
      }
    EXPECT_EQ(aside, 1);
    EXPECT_TRUE(f.call(window, command, body).ok);  // the next change starts a new file
  }
}

TEST(ReaderNotes, BookmarksStaySortedAndBounded) {
  Fixture f;
  ASSERT_TRUE(write_zip(f.dir / "b.epub", bookserve::testing::epub_entries("3.0", {{"a.xhtml", "<p>x</p>"}})));
  const std::string window = "reader-" + f.open(f.dir / "b.epub");
  auto add = [&](std::string cfi, double fraction) {
    return f.call(window, "reader_add_bookmark",
                  {{"bookmark", {{"cfi", cfi}, {"fraction", fraction}, {"excerpt", " a  b "}}}});
  };
  for (auto [cfi, fraction] : std::vector<std::pair<std::string, double>>{
           {"epubcfi(", 0.5}, {"epubcfi(/6)", 1.0000001}, {"epubcfi(/6)", -0.1}})
    EXPECT_EQ(add(cfi, fraction).value["message"], "invalid bookmark");
  ASSERT_TRUE(add("epubcfi(/6/4)", 0.5).ok);
  ASSERT_TRUE(add("epubcfi(/6/2)", 0.25).ok);
  auto again = add("epubcfi(/6/4)", 0.9);
  ASSERT_TRUE(again.ok);
  ASSERT_EQ(again.value.size(), 2u);
  EXPECT_EQ(again.value[0]["cfi"], "epubcfi(/6/2)");
  EXPECT_EQ(again.value[1]["fraction"], 0.5);
  EXPECT_EQ(again.value[1]["excerpt"], "a b");
  auto removed = f.call(window, "reader_remove_bookmark", {{"cfi", "epubcfi(/6/2)"}});
  ASSERT_TRUE(removed.ok);
  EXPECT_EQ(removed.value.size(), 1u);
}

TEST(NotesSync, SettingsAndFolderChecks) {
  const Json single = {{"notesSync", {{"enabled", true}, {"folder", "/n"}}}};
  EXPECT_TRUE(notes_sync_settings_for(single, std::string("u1")).enabled);
  Json other = single;
  other["notesSyncByLibrary"] = {{"u2", {{"enabled", true}}}};
  EXPECT_FALSE(notes_sync_settings_for(other, std::string("u1")).enabled);
  EXPECT_TRUE(notes_sync_settings_for(other, std::string("u1")).group_by_author);
  EXPECT_TRUE(notes_sync_settings_for(other, std::string("u2")).enabled);
  Json legacy = single;
  legacy["legacyOwnerPath"] = "/x";
  EXPECT_FALSE(notes_sync_settings_for(legacy, std::string("u1")).enabled);
  EXPECT_TRUE(notes_sync_settings_for(legacy, std::nullopt).enabled);

  TempDir dir;
  const fs::path library = dir / "lib", data = dir / "data", notes = dir / "notes";
  for (const auto& p : {library / "inner", data / "inner", notes / "inner"}) fs::create_directories(p);
  fs::create_symlink(library / "inner", dir / "link");
  std::ofstream(dir / "file") << "x";
  struct Case {
    std::string folder;
    std::optional<std::string> code;
  };
  const std::vector<Case> cases = {
      {"", "notes_sync.folder_missing"},
      {"relative", "notes_sync.folder_missing"},
      {(dir / "file").string(), "notes_sync.folder_missing"},
      {(dir / "none").string(), "notes_sync.folder_missing"},
      {library.string(), "notes_sync.overlaps_library"},
      {(library / "inner").string(), "notes_sync.overlaps_library"},
      {(dir / "link").string(), "notes_sync.overlaps_library"},  // a link into the library
      {(notes / ".." / "lib").string(), "notes_sync.overlaps_library"},
      {dir.path().string(), "notes_sync.overlaps_library"},  // the library inside the notes folder
      {(data / "inner").string(), "notes_sync.overlaps_data"},
      {notes.string(), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    auto checked = notes_sync_folder_check(c.folder, library, data);
    if (c.code) {
      ASSERT_FALSE(checked.has_value());
      EXPECT_EQ(checked.error().message, *c.code);
    } else {
      EXPECT_TRUE(checked.has_value());
    }
  }
}

}  // namespace
}  // namespace tarno::app::reader
