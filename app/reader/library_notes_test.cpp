// Notes of a library book read in a reader window: kept in the library,
// undoable, limited to the window's own book and file, refused once another
// library is open.
#include "app/reader/library_notes.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/ipc/app_state.h"
#include "app/ipc/recording_shell.h"
#include "app/ipc/test_support.h"
#include "app/library/state.h"
#include "opening/store_open.h"
#include "store/library.h"
#include "app/reader/commands.h"
#include "app/reader/open.h"
#include "app/reader/notes_sync.h"
#include "app/library/library_status.h"
#include "bookserve/bookserve_test_support.h"

namespace tarno::app::reader {
namespace {

using Json = nlohmann::json;

// A shell whose reader windows open.
class WindowShell : public ipc::RecordingShell {
 public:
  bool open_window(std::string_view label) override {
    locked([&] { return windows.insert(std::string(label)); });
    return true;
  }
};

struct NotesFixture {
  bookserve::testing::TempDir dir;
  WindowShell shell;
  ipc::App app{shell, [](const std::string&) {}};
  std::filesystem::path root;
  std::int64_t book = 0, file = 0;
  std::string window;

  NotesFixture() {
    app.states().add(std::make_shared<ReaderState>());
    app.states().add(std::make_shared<library::LibraryState>());
    auto app_state = std::make_shared<ipc::AppState>();
    app_state->data_dir = dir / "data";
    app.states().add(app_state);
    root = open_library("Lib");
    const std::string epub = (root / "a.epub").string();
    EXPECT_TRUE(bookserve::testing::write_zip(root / "a.epub",
                                              bookserve::testing::epub_entries("3.0", {{"a.xhtml", "<p>Hi</p>"}})));
    sql("INSERT INTO books(uid, title, added_at, modified_at) VALUES ('u1', 'A', '2024-01-01T00:00:00.000Z', "
        "'2024-01-01T00:00:00.000Z')");
    book = sql_int("SELECT max(id) FROM books");
    sql(fmt::format(
        "INSERT INTO files(uid, book_id, format, path, path_key, stem_key, size, mtime_ms, sha256, added_at) "
        "VALUES ('f1', {}, 'epub', 'a.epub', 'a.epub', 'a', 10, 1, '{}', '2024-01-01T00:00:00.000Z')",
        book, std::string(64, 'a')));
    file = sql_int("SELECT max(id) FROM files");
    auto id = reader_open_path(app, epub, LibraryLink{file, root}, true);
    EXPECT_TRUE(id.has_value()) << (id ? "" : id.error().message);
    window = "reader-" + id.value_or("");
  }
  library::LibraryState& libs() { return app.states().get<library::LibraryState>(); }
  std::filesystem::path open_library(const std::string& name) {
    std::filesystem::path at = dir / name;
    auto made = opening::library_create_at(at, {"test", store::LibraryOpenOptions::Mode::normal},
                                           store::LibraryNames{"Unknown", "Untitled"}, true);
    EXPECT_TRUE(made.has_value());
    auto held = libs().writer();
    (void)held.install(std::move(*made), at);
    return at;
  }
  void sql(const std::string& text) {
    auto held = libs().writer();
    ASSERT_TRUE(held->library->writer().exec(text).has_value()) << text;
  }
  std::int64_t sql_int(const std::string& text) {
    auto held = libs().writer();
    auto st = held->library->writer().prepare(text);
    EXPECT_TRUE(st && st->step().value_or(false)) << text;
    return st ? st->column_int(0) : 0;
  }
  std::size_t changed_events() {
    std::size_t n = 0;
    for (const auto& [label, envelope] : shell.emitted) n += envelope.find("books-changed") != std::string::npos;
    return n;
  }
  ipc::Answer call(const std::string& name, Json body = Json::object()) {
    for (const auto& row : reader_command_rows()) {
      if (row.name != name) continue;
      ipc::TestCall c(&app, window, name, std::move(body));
      row.entry(std::move(c.inv));
      return c.answer.get();
    }
    ADD_FAILURE() << "no command " << name;
    return {};
  }
};

TEST(ReaderLibraryNotes, AnnotationsLiveInTheLibraryWithUndo) {
  NotesFixture f;
  ipc::Answer added =
      f.call("reader_add_annotation",
             {{"annotation", {{"textExcerpt", "  Some\n text "}, {"cfi", "epubcfi(/6/2)"}, {"color", "sage"}}}});
  ASSERT_TRUE(added.ok) << added.value.dump();
  EXPECT_EQ(added.value["textExcerpt"], "Some text");
  EXPECT_EQ(added.value["color"], "sage");
  const std::int64_t id = added.value["id"];
  EXPECT_EQ(f.sql_int(fmt::format("SELECT file_id FROM annotations WHERE id = {}", id)), f.file);
  EXPECT_GT(f.changed_events(), 0u);
  EXPECT_FALSE(std::filesystem::exists(f.dir / "data" / "reader-annotations"));

  ipc::Answer changed =
      f.call("reader_update_annotation", {{"id", id}, {"patch", {{"note", "mine"}, {"color", "rose"}}}});
  ASSERT_TRUE(changed.ok) << changed.value.dump();
  EXPECT_EQ(changed.value["note"], "mine");
  ipc::Answer list = f.call("reader_annotations");
  ASSERT_TRUE(list.ok);
  ASSERT_EQ(list.value.size(), 1u);
  EXPECT_EQ(list.value[0]["color"], "rose");
  {
    auto held = f.libs().writer();
    EXPECT_EQ(held->library->undo().undo.size(), 2u);
  }

  // Another book's annotation cannot be reached from this window.
  f.sql("INSERT INTO books(uid, title, added_at, modified_at) VALUES ('u2', 'B', 't', 't')");
  f.sql(fmt::format(
      "INSERT INTO annotations(book_id, text_excerpt, created_at, updated_at) VALUES ({}, 'theirs', 't', 't')",
      f.sql_int("SELECT max(id) FROM books")));
  const std::int64_t theirs = f.sql_int("SELECT max(id) FROM annotations");
  ipc::Answer refused = f.call("reader_remove_annotation", {{"id", theirs}});
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.value["code"], "not_found");
  EXPECT_EQ(f.sql_int("SELECT count(*) FROM annotations"), 2);

  ipc::Answer left = f.call("reader_remove_annotation", {{"id", id}});
  ASSERT_TRUE(left.ok);
  EXPECT_EQ(left.value, Json::array());
}

TEST(ReaderLibraryNotes, BookmarksOfTheFile) {
  NotesFixture f;
  Json mark = {{"cfi", "epubcfi(/6/4)"}, {"fraction", 0.5}, {"excerpt", "  a\n b "}};
  ipc::Answer one = f.call("reader_add_bookmark", {{"bookmark", mark}});
  ASSERT_TRUE(one.ok) << one.value.dump();
  ASSERT_EQ(one.value.size(), 1u);
  EXPECT_EQ(one.value[0]["excerpt"], "a b");
  mark["excerpt"] = "other";
  EXPECT_EQ(f.call("reader_add_bookmark", {{"bookmark", mark}}).value[0]["excerpt"], "a b");
  EXPECT_EQ(f.sql_int("SELECT count(*) FROM bookmarks"), 1);
  ipc::Answer none = f.call("reader_remove_bookmark", {{"cfi", "epubcfi(/6/4)"}});
  ASSERT_TRUE(none.ok);
  EXPECT_EQ(none.value, Json::array());
}

TEST(ReaderLibraryNotes, AnotherOpenLibraryIsRefused) {
  NotesFixture f;
  f.open_library("Other");
  ipc::Answer a = f.call("reader_add_annotation", {{"annotation", {{"textExcerpt", "x"}}}});
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.value["code"], "invalid_request");
  EXPECT_EQ(f.call("reader_annotations").ok, false);
}

// A notes-sync run writes the open library's notes, skips once another
// library is open, and refuses with none open.
TEST(ReaderLibraryNotes, NotesSyncRunWritesTheCapturedLibraryOnly) {
  NotesFixture f;
  ASSERT_TRUE(
      f.call("reader_add_annotation", {{"annotation", {{"textExcerpt", "harbour"}, {"cfi", "epubcfi(/6/2)"}}}}).ok);
  {
    auto held = f.libs().writer();
    held.set_phase(library::PhaseRecord{library::LibraryPhase::open});
    library::library_status_snapshot(f.libs(), *held);
  }
  const auto uid = library::library_status_current(f.libs()).uid;
  ASSERT_TRUE(uid);
  const std::filesystem::path notes = f.dir / "notes";
  std::filesystem::create_directories(notes);
  const reading::NotesSyncOptions options{notes, false, false, false};

  auto ran = notes_sync_write_blocking(f.app, options, uid);
  ASSERT_TRUE(ran.has_value()) << ran.error().message;
  ASSERT_TRUE(ran->has_value());
  EXPECT_EQ((*ran)->synced, 1u);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(notes), std::filesystem::directory_iterator()), 1);

  std::filesystem::remove_all(notes);
  std::filesystem::create_directories(notes);
  auto skipped = notes_sync_write_blocking(f.app, options, std::string("another-library"));
  ASSERT_TRUE(skipped.has_value());
  EXPECT_FALSE(skipped->has_value());
  EXPECT_TRUE(std::filesystem::is_empty(notes));

  (void)f.libs().writer().take_library();
  auto none = notes_sync_write_blocking(f.app, options, uid);
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().message, "no library is open");
}

}  // namespace
}  // namespace tarno::app::reader
