#include <fstream>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "bookserve/bookserve_test_support.h"
#include "app/ipc/recording_shell.h"
#include "app/ipc/test_support.h"
#include "app/library/test_support.h"
#include "app/reader/commands.h"
#include "app/reader/open.h"
#include "app/reader/series.h"
#include "app/reader/state.h"
#include "app/reader/window.h"
#include "app/speech/state.h"

namespace tarno::app::reader {
namespace {

namespace fs = std::filesystem;
using bookserve::testing::write_zip;
using Json = nlohmann::json;

// A library fixture whose shell opens reader windows and records what the
// reader asks of them.
class ReaderWindows : public ipc::RecordingShell {
 public:
  std::vector<std::string> scripts;
  std::vector<std::string> destroyed;
  std::vector<std::string> files_answer;
  std::vector<int> cascades;
  bool open_reader_window(std::string_view label, std::string_view, int cascade) override {
    locked([&] {
      cascades.push_back(cascade);
      return windows.insert(std::string(label));
    });
    return true;
  }
  base::Result<void> destroy_window(std::string_view label) override {
    return locked([&]() -> base::Result<void> {
      if (!windows.erase(std::string(label))) return base::fail("platform.window", "no window");
      destroyed.emplace_back(label);
      return {};
    });
  }
  bool evaluate_script(std::string_view label, const std::string& script) override {
    return locked([&] {
      if (!windows.count(std::string(label))) return false;
      scripts.push_back(std::string(label) + ": " + script);
      return true;
    });
  }
  std::vector<std::string> choose_files(std::string_view, bool, const std::vector<std::string>&) override {
    return files_answer;
  }
};

struct Fixture : library::testing::Fixture {
  ReaderWindows windows;
  ipc::App reader_app{windows, [](const std::string&) {}};
  Fixture() {
    reader_app.states().add(std::make_shared<ReaderState>());
    auto app_state = std::make_shared<ipc::AppState>();
    app_state->data_dir = dir.path() / "data";
    reader_app.states().add(app_state);
    // The reader's library steps use the library state of the same app.
    reader_app.states().add(std::shared_ptr<library::LibraryState>(&libs(), [](library::LibraryState*) {}));
  }
  ipc::Answer run(const std::string& window, const std::string& name, Json body = Json::object()) {
    for (const auto& row : reader_command_rows()) {
      if (row.name != name) continue;
      ipc::TestCall c(&reader_app, window, name, std::move(body));
      row.entry(std::move(c.inv));
      return c.answer.get();
    }
    ADD_FAILURE() << "no command " << name;
    return {};
  }
  std::string open(const fs::path& path, std::optional<LibraryLink> link = std::nullopt) {
    auto id = reader_open_path(reader_app, path.string(), std::move(link), true);
    EXPECT_TRUE(id.has_value()) << (id ? "" : id.error().message);
    return id ? "reader-" + *id : std::string();
  }
  fs::path epub(const std::string& name) {
    const fs::path p = dir.path() / name;
    EXPECT_TRUE(write_zip(p, bookserve::testing::epub_entries("3.0", {{"a.xhtml", "<p>x</p>"}})));
    return p;
  }
  std::size_t invalidations() {
    return windows.locked([&] {
      std::size_t n = 0;
      for (const auto& [label, envelope] : windows.emitted)
        n += label == "main" && Json::parse(envelope)["event"] == "library-invalidated";
      return n;
    });
  }
  fs::path comic(const std::string& name) {
    const fs::path p = dir.path() / name;
    const std::string page = bookserve::testing::png_grey(40, 60, std::vector<std::uint8_t>(40 * 60, 230));
    EXPECT_TRUE(write_zip(p, {{"1.png", page}, {"2.png", page}}));
    return p;
  }
};

TEST(ReaderSession, AnswersTheBookAndKeepsItsPosition) {
  Fixture f;
  const std::string window = f.open(f.epub("Tale.epub"));
  auto first = f.run(window, "reader_session");
  ASSERT_TRUE(first.ok) << first.value;
  EXPECT_EQ(first.value["format"], "epub");
  EXPECT_EQ(first.value["fileName"], "Tale.epub");
  EXPECT_EQ(first.value["bookKey"].get<std::string>().size(), 64u);
  EXPECT_EQ(first.value["baseUrl"], "tabook://localhost/" + window.substr(7) + "/");
  EXPECT_FALSE(first.value["entries"].empty());
  EXPECT_FALSE(first.value.contains("position"));
  EXPECT_EQ(first.value["frameCsp"], true);
  EXPECT_EQ(first.value["selftest"], false);

  auto saved =
      f.run(window, "reader_save_position", {{"position", {{"cfi", "epubcfi(/6/4!/4:10)"}, {"fraction", 1.0}}}});
  ASSERT_TRUE(saved.ok) << saved.value;
  EXPECT_TRUE(saved.value.is_null());
  auto again = f.run(window, "reader_session");
  EXPECT_EQ(again.value["position"], (Json{{"cfi", "epubcfi(/6/4!/4:10)"}, {"fraction", 1.0}}));

  struct Case {
    const char* name;
    Json position;
  };
  const Case refused[] = {
      {"too short", {{"cfi", "epubcfi("}, {"fraction", 0.5}}},
      {"too long", {{"cfi", "epubcfi(" + std::string(2040, 'a') + ")"}, {"fraction", 0.5}}},
      {"control character", {{"cfi", "epubcfi(/6\n)"}, {"fraction", 0.5}}},
      {"above one", {{"cfi", "epubcfi(/6/2)"}, {"fraction", 1.0000001}}},
      {"below zero", {{"cfi", "epubcfi(/6/2)"}, {"fraction", -0.5}}},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.name);
    auto r = f.run(window, "reader_save_position", {{"position", c.position}});
    ASSERT_FALSE(r.ok);
    EXPECT_EQ(r.value["message"], "invalid position");
  }
  EXPECT_FALSE(f.run(window, "reader_save_position", {{"position", {{"fraction", 0.5}}}}).value.is_object());
  EXPECT_EQ(f.run(window, "reader_session").value["position"]["cfi"], "epubcfi(/6/4!/4:10)");
}

TEST(ReaderSession, AFailedBookSaysWhyAndGuessesItsFormat) {
  Fixture f;
  struct Case {
    const char* file;
    const char* format;
  };
  const Case cases[] = {{"A.FB2.ZIP", "fb2"}, {"b.cbz", "cbz"}, {"c.pdf", "pdf"}, {"d.epub", "epub"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    library::testing::write_file(f.dir.path() / c.file, "not a book at all");
    const std::string window = f.open(f.dir.path() / c.file);
    auto s = f.run(window, "reader_session");
    ASSERT_TRUE(s.ok);
    EXPECT_EQ(s.value["format"], c.format);
    EXPECT_TRUE(s.value["entries"].empty());
    EXPECT_TRUE(s.value["failure"]["detail"].get<std::string>().starts_with("reader_"));
    EXPECT_FALSE(s.value.contains("position"));
    EXPECT_EQ(f.run(window, "reader_save_position", {{"position", {{"cfi", "epubcfi(/6/2)"}, {"fraction", 0.5}}}})
                  .value["message"],
              "invalid position");
    EXPECT_TRUE(f.run(window, "reader_bookmarks").value.empty());
    EXPECT_TRUE(f.run(window, "reader_record_activity", {{"kind", "Read"}, {"seconds", 10}}).value.is_null());
  }
}

TEST(ReaderSession, WrongWindowsAreRefused) {
  Fixture f;
  const std::string stale = "reader-" + std::string(32, 'a');
  const std::string upper = "reader-" + std::string(31, 'a') + "A";
  for (const char* name : {"reader_session", "reader_bookmarks", "reader_comic_mark_finished"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(f.run("main", name).value["message"], "not a reader window");
    EXPECT_EQ(f.run(upper, name).value["message"], "not a reader window");
    auto gone = f.run(stale, name);
    EXPECT_EQ(gone.value["code"], "not_found");
    EXPECT_EQ(gone.value["detail"], "reader_session_unknown");
  }
}

TEST(ReaderWindow, ClosingAsksThePageThenTheWindowGoesWithItsSession) {
  Fixture f;
  const std::string window = f.open(f.epub("a.epub"));
  EXPECT_EQ(f.run("main", "reader_close").value["message"], "not a reader window");
  reader_window_event(f.reader_app, window, platform::WindowEvent::fullscreen_on);
  reader_window_event(f.reader_app, window, platform::WindowEvent::fullscreen_off);
  EXPECT_EQ(f.windows.scripts, (std::vector<std::string>{window + ": " + fullscreen_mark_script(true),
                                                         window + ": " + fullscreen_mark_script(false)}));

  auto closed = f.run(window, "reader_close");
  ASSERT_TRUE(closed.ok) << closed.value;
  EXPECT_EQ(f.windows.destroyed, std::vector<std::string>{window});
  // The session ends with the destroyed event, not with the command.
  EXPECT_TRUE(f.run(window, "reader_session").ok);
  reader_window_event(f.reader_app, window, platform::WindowEvent::destroyed);
  EXPECT_EQ(f.run(window, "reader_session").value["detail"], "reader_session_unknown");
  EXPECT_EQ(f.run(window, "reader_close").value["code"], "internal");  // no such window any more
}

TEST(ReaderWindow, ClosingStopsOnlyTheReadAloudOfThatWindow) {
  Fixture f;
  auto speech = std::make_shared<speech::SpeechState>();
  f.reader_app.states().add(speech);
  const std::string reading = f.open(f.epub("a.epub"));
  const std::string other = f.open(f.epub("b.epub"));
  auto owner = [&] {
    std::lock_guard lock(speech->owner->mutex);
    return speech->owner->label;
  };
  speech->owner->label = reading;

  // Another window closing leaves the read-aloud running.
  ASSERT_TRUE(f.run(other, "reader_close").ok);
  EXPECT_EQ(owner(), reading);
  // A refused close touches nothing.
  EXPECT_EQ(f.run("main", "reader_close").value["message"], "not a reader window");
  EXPECT_EQ(owner(), reading);
  // The owner closing stops it before its window goes.
  ASSERT_TRUE(f.run(reading, "reader_close").ok);
  EXPECT_EQ(owner(), std::nullopt);
  EXPECT_EQ(f.windows.destroyed, (std::vector<std::string>{other, reading}));
}

TEST(ReaderWindow, EachFurtherWindowIsOffsetAndTheNinthStartsOver) {
  Fixture f;
  const fs::path book = f.epub("a.epub");
  for (int i = 0; i < 9; ++i) f.open(book);
  EXPECT_EQ(f.windows.cascades, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 0}));
}

TEST(ReaderWindow, ThePageThatNeverClosesLosesItsWindowAfterThreeSeconds) {
  Fixture f;
  const std::string window = f.open(f.epub("a.epub"));
  const auto asked = std::chrono::steady_clock::now();
  reader_window_event(f.reader_app, window, platform::WindowEvent::close_requested);
  EXPECT_EQ(f.windows.locked([&] { return f.windows.scripts; }),
            std::vector<std::string>{window + ": window.__taReaderCloseRequested?.()"});
  while (f.windows.locked([&] { return f.windows.destroyed.empty(); }) &&
         std::chrono::steady_clock::now() - asked < std::chrono::seconds(10))
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_GE(std::chrono::steady_clock::now() - asked, kCloseFallback);
  EXPECT_EQ(f.windows.locked([&] { return f.windows.destroyed; }), std::vector<std::string>{window});
}

TEST(ReaderOpenDialog, OnlyTheMainWindowOpensLooseBooks) {
  Fixture f;
  const fs::path book = f.epub("loose.epub");
  const std::string reader = f.open(book);
  EXPECT_EQ(f.run(reader, "reader_open_dialog", {{"filter", "Books"}}).value["message"], "main window only");
  for (std::string bad : {std::string(), std::string("   "), std::string(201, 'x'), std::string("Bo\u200Boks")}) {
    auto r = f.run("main", "reader_open_dialog", {{"filter", bad}});
    EXPECT_EQ(r.value["message"], "invalid dialog text") << bad;
  }
  EXPECT_FALSE(f.run("main", "reader_open_dialog").ok);  // missing filter
  const auto before = f.windows.locked([&] { return f.windows.windows.size(); });
  EXPECT_EQ(f.run("main", "reader_open_dialog", {{"filter", " Books "}}).value, false);
  f.windows.files_answer = {book.string()};
  EXPECT_EQ(f.run("main", "reader_open_dialog", {{"filter", "Books"}}).value, true);
  EXPECT_EQ(f.windows.locked([&] { return f.windows.windows.size(); }), before + 1);
  f.windows.files_answer = {"https://example.com/a.epub"};
  EXPECT_EQ(f.run("main", "reader_open_dialog", {{"filter", "Books"}}).value["detail"], "reader_unsupported");
}

TEST(ReaderActivity, ChecksBeforeTheLibrary) {
  Fixture f;
  const std::string window = f.open(f.epub("a.epub"));
  EXPECT_EQ(f.run(window, "reader_record_activity", {{"kind", "Read"}, {"seconds", 0}}).value["message"],
            "invalid activity kind");
  for (Json bad : {Json(-1), Json(1.5), Json(10.0), Json(4294967296ULL), Json("10")}) {
    auto r = f.run(window, "reader_record_activity", {{"kind", "read"}, {"seconds", bad}});
    EXPECT_FALSE(r.ok) << bad;
    EXPECT_TRUE(r.value.is_string() && r.value.get<std::string>().starts_with("invalid args `seconds`")) << r.value;
  }
  EXPECT_FALSE(f.run(window, "reader_record_activity", {{"kind", "read"}, {"seconds", 5}, {"bookId", 1.5}}).ok);
  EXPECT_TRUE(
      f.run(window, "reader_record_activity", {{"kind", "read"}, {"seconds", 4294967295ULL}, {"bookId", 9}}).ok);
  EXPECT_TRUE(f.run(window, "reader_record_activity", {{"kind", "read"}, {"seconds", 30}}).value.is_null());
}

TEST(ReaderComic, PageQuestionsAreCheckedAndCached) {
  Fixture f;
  const std::string book = f.open(f.epub("a.epub"));
  const std::string comic = f.open(f.comic("c.cbz"));
  EXPECT_EQ(f.run(book, "reader_comic_crop", {{"pageIndex", 0}}).value["message"], "not a comic session");
  EXPECT_EQ(f.run(comic, "reader_comic_crop", {{"pageIndex", 0}, {"sessionId", book.substr(7)}}).value["message"],
            "session mismatch");
  EXPECT_FALSE(f.run(comic, "reader_comic_panels", {{"pageIndex", 1.0}}).ok);
  auto beyond = f.run(comic, "reader_comic_panels", {{"pageIndex", 2}, {"sessionId", nullptr}});
  EXPECT_EQ(beyond.value["message"], "reader.not_found");
  EXPECT_EQ(beyond.value["code"], "not_found");
  auto panels = f.run(comic, "reader_comic_panels", {{"pageIndex", 1}, {"rtl", true}});
  ASSERT_TRUE(panels.ok) << panels.value;
  EXPECT_TRUE(panels.value.is_array());
  auto session = reader_session_find(f.reader_app.states().get<ReaderState>(), comic.substr(7));
  EXPECT_TRUE(session->panels.find(1, true).has_value());
  EXPECT_FALSE(session->panels.find(1, false).has_value());
  EXPECT_TRUE(f.run(comic, "reader_comic_crop", {{"pageIndex", 0}}).ok);

  auto info = f.run(comic, "reader_session").value;
  EXPECT_EQ(info["format"], "cbz");
  for (const char* key : {"isRtl", "doublePages", "pages"}) EXPECT_TRUE(info["comic"].contains(key)) << key;
  for (const char* key : {"bookId", "seriesId", "siblingVolumes"}) EXPECT_FALSE(info["comic"].contains(key)) << key;
  EXPECT_EQ(info["comic"]["pages"].size(), 2u);
  // A loose comic writes nothing back, and a book id for it is refused.
  EXPECT_TRUE(f.run(comic, "reader_comic_set_rtl", {{"rtl", true}}).value.is_null());
  EXPECT_EQ(f.run(comic, "reader_comic_set_rtl", {{"rtl", true}, {"bookId", 3}}).value["message"],
            "not a library comic");
  EXPECT_FALSE(f.run(comic, "reader_comic_set_rtl", {{"rtl", nullptr}}).ok);
  EXPECT_TRUE(f.run(comic, "reader_comic_mark_finished").value.is_null());
  EXPECT_EQ(f.run(book, "reader_comic_mark_finished").value["message"], "not a comic session");
}

// A library with one book (id 1) whose file (id 1) is the given book file.
struct LibraryBook {
  fs::path root;
  LibraryLink link;
};

LibraryBook library_book(Fixture& f, const fs::path& file, const char* kind) {
  LibraryBook out;
  out.root = f.open_library();
  f.sql(std::string("INSERT INTO books(id, uid, title, added_at, modified_at, kind) VALUES (1, 'b', 'T', 't', 't', '") +
        kind + "')");
  f.sql(
      "INSERT INTO files(id, uid, book_id, format, path, path_key, stem_key, size, mtime_ms, sha256, added_at) "
      "VALUES (1, 'f', 1, 'epub', 'a.epub', 'a.epub', 'a', 1, 1, 'h', 't')");
  out.link = LibraryLink{1, out.root, 1, std::nullopt};
  (void)file;
  return out;
}

TEST(ReaderLibrary, PositionsMoveTheBookAndSurviveALibraryThatIsGone) {
  Fixture f;
  auto lib = library_book(f, {}, "book");
  const std::string window = f.open(f.epub("a.epub"), lib.link);
  const Json position = {{"cfi", "epubcfi(/6/2!/4:0)"}, {"fraction", 0.25}};
  ASSERT_TRUE(f.run(window, "reader_save_position", {{"position", position}}).ok);
  EXPECT_EQ(f.sql_int("SELECT count(*) FROM file_positions WHERE file_id = 1 AND fraction = 0.25"), 1);
  EXPECT_EQ(f.sql_int("SELECT count(*) FROM reading_state WHERE book_id = 1 AND status = 'reading'"), 1);
  f.sql("UPDATE reading_state SET status = 'finished' WHERE book_id = 1");
  ASSERT_TRUE(
      f.run(window, "reader_save_position", {{"position", {{"cfi", "epubcfi(/6/4!/4:0)"}, {"fraction", 0.5}}}}).ok);
  EXPECT_EQ(
      f.sql_int("SELECT count(*) FROM reading_state WHERE book_id = 1 AND status = 'finished' AND progress = 0.5"), 1);

  // The library's own position is used when the data folder has none.
  fs::remove_all(f.dir.path() / "data" / "reader-positions");
  EXPECT_EQ(f.run(window, "reader_session").value["position"]["cfi"], "epubcfi(/6/4!/4:0)");

  // Reading time goes to the book of the shown file.
  ASSERT_TRUE(
      f.run(window, "reader_record_activity", {{"kind", "listen"}, {"seconds", 100000}, {"narrator", "Anna"}}).ok);
  EXPECT_EQ(f.sql_int("SELECT seconds FROM reading_activity WHERE book_id = 1 AND kind = 'listen'"), 86400);

  // The book left the library: the file still gets the position, the answer is null.
  f.sql("DELETE FROM files; DELETE FROM books");
  auto gone =
      f.run(window, "reader_save_position", {{"position", {{"cfi", "epubcfi(/6/6!/4:0)"}, {"fraction", 0.75}}}});
  EXPECT_TRUE(gone.ok) << gone.value;
  EXPECT_EQ(f.run(window, "reader_session").value["position"]["cfi"], "epubcfi(/6/6!/4:0)");
}

TEST(ReaderLibrary, BookmarksOfALibraryBookLiveInTheLibrary) {
  Fixture f;
  auto lib = library_book(f, {}, "book");
  const std::string window = f.open(f.epub("a.epub"), lib.link);
  auto add = [&](const std::string& cfi, double fraction, const std::string& created = "") {
    Json b = {{"cfi", cfi}, {"fraction", fraction}, {"excerpt", "  Two\n  lines  "}};
    if (!created.empty()) b["createdAt"] = created;
    return f.run(window, "reader_add_bookmark", {{"bookmark", b}});
  };
  ASSERT_TRUE(add("epubcfi(/6/4!/4:0)", 0.5, "2026-01-02T03:04:05.678Z").ok);
  auto list = add("epubcfi(/6/2!/4:0)", 0.25, "2026-01-02");
  ASSERT_TRUE(list.ok) << list.value;
  ASSERT_EQ(list.value.size(), 2u);
  EXPECT_EQ(list.value[0]["cfi"], "epubcfi(/6/2!/4:0)");
  EXPECT_EQ(list.value[0]["excerpt"], "Two lines");
  EXPECT_NE(list.value[0]["createdAt"], "2026-01-02");
  EXPECT_EQ(list.value[1]["createdAt"], "2026-01-02T03:04:05.678Z");
  EXPECT_EQ(add("epubcfi(/6/4!/4:0)", 0.9).value, list.value);  // an existing place changes nothing
  EXPECT_EQ(f.sql_int("SELECT count(*) FROM bookmarks WHERE file_id = 1"), 2);
  EXPECT_EQ(f.run(window, "reader_bookmarks").value, list.value);
  auto removed = f.run(window, "reader_remove_bookmark", {{"cfi", "epubcfi(/6/2!/4:0)"}});
  ASSERT_TRUE(removed.ok) << removed.value;
  EXPECT_EQ(removed.value.size(), 1u);
  {
    auto held = f.libs().writer();
    held->library->read_only = store::ReadOnlyState::requested;
  }
  EXPECT_EQ(f.run(window, "reader_bookmarks").value.size(), 1u);
  EXPECT_EQ(add("epubcfi(/6/8!/4:0)", 0.7).value["code"], "read_only");
}

TEST(ReaderLibrary, ComicDirectionAndFinishedMarkGoToTheLibrary) {
  Fixture f;
  auto lib = library_book(f, {}, "comic");
  const std::string window = f.open(f.comic("c.cbz"), lib.link);
  EXPECT_EQ(f.run(window, "reader_session").value["comic"]["bookId"], 1);
  EXPECT_EQ(f.run(window, "reader_comic_set_rtl", {{"rtl", true}, {"bookId", 2}}).value["message"],
            "library.invalid: book mismatch");
  ASSERT_TRUE(f.run(window, "reader_comic_set_rtl", {{"rtl", true}, {"bookId", 1}}).ok);
  EXPECT_EQ(f.sql_int("SELECT comic_rtl FROM books WHERE id = 1"), 1);
  EXPECT_EQ(f.run(window, "reader_session").value["comic"]["isRtl"], true);
  ASSERT_TRUE(f.run(window, "reader_comic_mark_finished").ok);
  EXPECT_EQ(f.sql_int("SELECT count(*) FROM reading_state WHERE book_id = 1 AND status = 'finished' AND progress = 1"),
            1);
  EXPECT_EQ(f.invalidations(), 1u);

  // Closing a library book's window tells the main window to refresh.
  reader_window_event(f.reader_app, window, platform::WindowEvent::destroyed);
  EXPECT_EQ(f.invalidations(), 2u);
}

TEST(ReaderSeries, LibraryPathsAreCheckedBeforeTheyAreJoined) {
  struct Case {
    const char* path;
    bool safe;
  };
  const Case cases[] = {{"Comics/a.cbz", true}, {"a.cbz", true},     {"", false},          {"/a.cbz", false},
                        {"a//b.cbz", false},    {"a/", false},       {"../a.cbz", false},  {"a/./b.cbz", false},
                        {"C:a.cbz", false},     {"a\\b.cbz", false}, {"a/../../b", false}, {"..a/b.cbz", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(library_path_safe(c.path), c.safe);
  }
}

TEST(ReaderSeries, AnotherVolumeOpensInItsOwnWindow) {
  Fixture f;
  const fs::path root = f.open_library();
  f.comic("Lib/Vol 1.cbz");
  f.comic("Lib/Vol 2.cbz");
  f.sql("INSERT INTO series(id, name, sort, name_key) VALUES (5, 'Harbour', 'Harbour', 'harbour')");
  for (int i : {1, 2, 3}) {
    f.sql(
        fmt::format("INSERT INTO books(id, uid, title, added_at, modified_at, kind) VALUES ({0}, 'b{0}', 'Vol {0}', "
                    "'t', 't', 'comic')",
                    i));
    f.sql(fmt::format(
        "INSERT INTO files(id, uid, book_id, format, path, path_key, stem_key, size, mtime_ms, sha256, added_at) "
        "VALUES ({0}, 'f{0}', {0}, 'cbz', '{1}', 'k{0}', 's{0}', 1, 1, 'h{0}', 't')",
        i, i == 3 ? "../outside.cbz" : fmt::format("Vol {}.cbz", i)));
    f.sql(fmt::format("INSERT INTO book_series(book_id, series_id, idx, position) VALUES ({0}, 5, {0}, 0)", i));
  }
  f.sql("INSERT INTO books(id, uid, title, added_at, modified_at, kind) VALUES (9, 'b9', 'Other', 't', 't', 'comic')");
  f.sql("INSERT INTO reading_state(book_id, status, updated_at) VALUES (2, 'finished', 't')");
  const std::string window = f.open(root / "Vol 1.cbz", LibraryLink{1, root, 1, std::nullopt});
  auto info = f.run(window, "reader_session").value["comic"];
  EXPECT_EQ(info["seriesId"], 5);
  EXPECT_EQ(info["seriesName"], "Harbour");
  ASSERT_EQ(info["siblingVolumes"].size(), 3u);
  EXPECT_EQ(info["siblingVolumes"][1]["title"], "Vol 2");
  EXPECT_EQ(info["siblingVolumes"][1]["seriesIndex"], 2.0);

  struct Case {
    Json book;
    const char* message;
  };
  const Case refused[] = {{0, "library.invalid: invalid sibling book id"},
                          {9, "library.invalid: not a sibling volume"},
                          {3, "not a library path"}};
  for (const Case& c : refused) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(f.run(window, "reader_comic_open_sibling", {{"bookId", c.book}}).value["message"], c.message);
  }
  const auto before = f.windows.locked([&] { return f.windows.windows.size(); });
  auto opened = f.run(window, "reader_comic_open_sibling", {{"bookId", 2}});
  ASSERT_TRUE(opened.ok) << opened.value;
  EXPECT_EQ(f.windows.locked([&] { return f.windows.windows.size(); }), before + 1);
  EXPECT_EQ(f.sql_int("SELECT count(*) FROM reading_state WHERE book_id = 2 AND status = 'finished' AND last_opened_at "
                      "IS NOT NULL"),
            1);
  ASSERT_TRUE(f.run(window, "reader_comic_open_sibling", {{"bookId", 1}}).ok);  // itself, in a second window
  EXPECT_EQ(f.sql_int("SELECT count(*) FROM reading_state WHERE book_id = 1 AND status = 'reading'"), 1);

  const std::string loose = f.open(f.comic("loose.cbz"));
  EXPECT_EQ(f.run(loose, "reader_comic_open_sibling", {{"bookId", 2}}).value["message"], "not a library comic");
  EXPECT_EQ(f.run(f.open(f.epub("e.epub")), "reader_comic_open_sibling", {{"bookId", 2}}).value["message"],
            "not a comic session");
}

TEST(ReaderLibrary, WithoutTheLibraryTheReaderStillWorks) {
  Fixture f;
  const std::string window = f.open(f.comic("c.cbz"), LibraryLink{1, f.dir.path() / "Gone", 1, std::nullopt});
  auto s = f.run(window, "reader_session");
  ASSERT_TRUE(s.ok);
  EXPECT_FALSE(s.value["comic"].contains("bookId"));
  EXPECT_TRUE(
      f.run(window, "reader_save_position", {{"position", {{"cfi", "epubcfi(/6/2!/4:0)"}, {"fraction", 0.0}}}}).ok);
  EXPECT_EQ(f.run(window, "reader_comic_mark_finished").value["detail"], "library_not_open");
  EXPECT_EQ(f.run(window, "reader_record_activity", {{"kind", "read"}, {"seconds", 10}}).value["detail"],
            "library_not_open");
  EXPECT_EQ(f.run(window, "reader_bookmarks").value["detail"], "library_not_open");
  f.open_library("Other");
  EXPECT_EQ(f.run(window, "reader_bookmarks").value["message"], "the book's library is not open");
  EXPECT_TRUE(f.run(window, "reader_comic_mark_finished").value.is_null());
}

}  // namespace
}  // namespace tarno::app::reader
