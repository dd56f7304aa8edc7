#include "app/library/commands.h"

#include <gtest/gtest.h>

#include "base/atomic_file.h"
#include "app/library/import_flow.h"
#include "app/library/test_support.h"

namespace tarno::app::library {
namespace {

using testing::Fixture;
using testing::write_file;
using Json = nlohmann::json;
namespace fs = std::filesystem;

TEST(ImportCommands, OtherWindowsAreRefusedAndNothingChanges) {
  Fixture f;
  for (const auto& row : library_command_rows()) {
    SCOPED_TRACE(std::string(row.name));
    Json body = row.name == "library_import" ? Json{{"paths", {"/x.epub"}}} : Json{{"folder", false}};
    auto a = f.call("settings", std::string(row.name), body);
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.value, (Json{{"code", "invalid_request"}, {"message", "main window only"}}));
  }
  EXPECT_EQ(import_status_snapshot(f.imports()).waiting, 0u);
  EXPECT_TRUE(f.events("library-import").empty());
}

TEST(ImportCommands, PathChecks) {
  struct Case {
    std::string name;
    std::vector<std::string> paths;
    bool accepted;
  };
  std::string long_ok = "/" + std::string(4095, 'a');
  std::vector<Case> cases = {
      {"empty list", {}, true},
      {"4096 bytes", {long_ok}, true},
      {"4097 bytes", {long_ok + "a"}, false},
      {"empty path", {"/a.epub", ""}, false},
      {"relative path", {"/a.epub", "b.epub"}, false},
      {"100000 paths", std::vector<std::string>(100'000, "/a.epub"), true},
      {"100001 paths", std::vector<std::string>(100'001, "/a.epub"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(import_paths_check(c.paths).has_value(), c.accepted);
  }
  Fixture f;
  auto refused = f.call("main", "library_import", Json{{"paths", {"/a.epub", "rel.epub"}}});
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.value, (Json{{"code", "invalid_request"}, {"message", "absolute paths expected"}}));
  EXPECT_EQ(import_status_snapshot(f.imports()).waiting, 0u);
}

TEST(ImportCommands, WaitingListIsCappedAndCountsDropped) {
  Fixture f;
  fs::path file = f.dir.path() / "data" / "import-waiting.jsonl";
  f.imports().with_waiting([&](WaitingList& w) {
    w.file = file;
    w.paths.assign(99'999, "/w.epub");
  });
  auto a = f.call("main", "library_import", Json{{"paths", {"/a.epub", "/b.epub", "/c.epub"}}});
  ASSERT_TRUE(a.ok) << a.value.dump();
  EXPECT_EQ(a.value["waiting"], 100'000);
  EXPECT_EQ(a.value["waitingDropped"], 2);
  EXPECT_EQ(a.value["state"], "idle");
  auto appended = base::read_file(file);
  ASSERT_TRUE(appended);
  EXPECT_EQ(*appended, "{\"path\":\"/a.epub\"}\n{\"dropped\":2}\n");
  ASSERT_EQ(f.events("library-import").size(), 1u);  // forced publication
  EXPECT_EQ(f.events("library-import")[0]["waitingDropped"], 2);

  // Dismissing the notice rewrites the file without the dropped line.
  f.imports().with_waiting([](WaitingList& w) { w.paths.assign(120, "/w.epub"); });
  auto d = f.call("main", "library_import_dismiss_dropped");
  ASSERT_TRUE(d.ok);
  EXPECT_EQ(d.value["waitingDropped"], 0);
  EXPECT_EQ(d.value["waiting"], 120);
  auto rewritten = base::read_file(file);
  ASSERT_TRUE(rewritten);
  EXPECT_EQ(std::count(rewritten->begin(), rewritten->end(), '\n'), 120);
  EXPECT_EQ(rewritten->find("dropped"), std::string::npos);

  f.imports().with_waiting([](WaitingList& w) {
    w.paths.clear();
    w.dropped = 5;
  });
  ASSERT_TRUE(f.call("main", "library_import_dismiss_dropped").ok);
  EXPECT_FALSE(fs::exists(file));
}

TEST(ImportCommands, ImportIntoOpenLibraryCreatesItemsAndLeavesThemPendingWithoutRunner) {
  Fixture f;
  f.open_library();
  fs::path books = f.dir.path() / "in";
  write_file(books / "b.epub", "x");
  write_file(books / "A.pdf", "x");
  write_file(books / "notes.xyz", "x");
  write_file(books / ".hidden.epub", "x");
  auto a = f.call("main", "library_import", Json{{"paths", {books.string(), (f.dir.path() / "gone.epub").string()}}});
  ASSERT_TRUE(a.ok) << a.value.dump();
  while (f.imports().worker_running.load()) std::this_thread::yield();
  EXPECT_EQ(f.sql_int("SELECT count(*) FROM import_items"), 4);
  EXPECT_EQ(f.sql_int("SELECT count(*) FROM import_items WHERE state = 'pending'"), 2);
  EXPECT_EQ(f.sql_int("SELECT count(*) FROM import_items WHERE state = 'skipped' AND code = 'unsupported_format'"), 1);
  EXPECT_EQ(f.sql_int("SELECT count(*) FROM import_items WHERE state = 'failed' AND code = 'source_missing'"), 1);
  EXPECT_EQ(f.sql_int("SELECT count(*) FROM import_jobs WHERE state = 'running'"), 1);
}

TEST(ImportCommands, ReportOrderAndMembers) {
  Fixture f;
  f.open_library();
  auto empty = f.call("main", "library_import_report");
  ASSERT_TRUE(empty.ok);
  EXPECT_EQ(empty.value, (Json{{"items", Json::array()}, {"total", 0}}));

  f.sql("PRAGMA foreign_keys = OFF");  // book rows are not needed for the report
  f.sql("INSERT INTO import_jobs(id, state, created_at) VALUES (1, 'finished', '2026-01-01T00:00:00.000Z')");
  f.sql(
      "INSERT INTO import_items(job_id, path, state, code, book_id, other_book_id) VALUES "
      "(1, '/ok', 'imported', NULL, NULL, NULL),"
      "(1, '/drm', 'imported', 'drm', NULL, NULL),"
      "(1, '/dup', 'duplicate', 'already_in_library', 5, NULL),"
      "(1, '/skip', 'skipped', 'unsupported_format', NULL, NULL),"
      "(1, '/fail', 'failed', 'source_missing', NULL, NULL),"
      "(1, '/alike', 'imported', NULL, NULL, 7),"
      "(1, '/odd', 'failed', 'no_such_code', NULL, NULL)");
  auto a = f.call("main", "library_import_report");
  ASSERT_TRUE(a.ok) << a.value.dump();
  Json expected = {{"items",
                    {{{"path", "/fail"}, {"outcome", "failed"}, {"code", "source_missing"}},
                     {{"path", "/odd"}, {"outcome", "failed"}},
                     {{"path", "/skip"}, {"outcome", "skipped"}, {"code", "unsupported_format"}},
                     {{"path", "/dup"}, {"outcome", "duplicate"}, {"code", "already_in_library"}, {"bookId", 5}},
                     {{"path", "/drm"}, {"outcome", "imported"}, {"code", "drm"}},
                     {{"path", "/alike"}, {"outcome", "imported"}, {"probableDuplicateOf", 7}}}},
                   {"total", 6}};
  EXPECT_EQ(a.value, expected);
}

TEST(ImportCommands, ReportIsCappedAt2000WithFullTotal) {
  Fixture f;
  f.open_library();
  f.sql("INSERT INTO import_jobs(id, state, created_at) VALUES (1, 'finished', 'x')");
  f.sql(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2500) "
      "INSERT INTO import_items(job_id, path, state, code) SELECT 1, '/f' || i, 'failed', 'source_missing' FROM n");
  auto a = f.call("main", "library_import_report");
  ASSERT_TRUE(a.ok);
  EXPECT_EQ(a.value["items"].size(), 2000u);
  EXPECT_EQ(a.value["total"], 2500);
  EXPECT_EQ(a.value["items"][1999]["path"], "/f2000");
}

TEST(ImportCommands, NoLibraryOpen) {
  Fixture f;
  Json no_library = {{"code", "conflict"}, {"message", "no library is open"}, {"detail", "library_not_open"}};
  for (std::string name :
       {"library_import_report", "library_import_cancel", "library_import_dismiss", "library_import_resume"}) {
    SCOPED_TRACE(name);
    auto a = f.call("main", name);
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.value, no_library);
  }
  // The cancel request stays even though nothing could be changed; resume set run again afterwards.
  EXPECT_EQ(::tarno::import::job_signal_get(f.imports().control), ::tarno::import::JobSignal::run);
}

TEST(ImportCommands, CancelAndDismissWithoutWorker) {
  struct Case {
    std::string name;
    std::string stored;
    std::string answered;
    bool changed;
  };
  std::vector<Case> cases = {
      {"interrupted job is cancelled", "interrupted", "cancelled", true},
      {"finished job stays", "finished", "finished", false},
      {"no job gives idle", "", "idle", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.open_library();
    if (!c.stored.empty()) {
      f.sql("INSERT INTO import_jobs(id, state, created_at) VALUES (1, '" + c.stored + "', 'x')");
      f.sql("INSERT INTO import_items(job_id, path, state) VALUES (1, '/a', 'imported'), (1, '/b', 'pending')");
    }
    auto a = f.call("main", "library_import_cancel");
    ASSERT_TRUE(a.ok) << a.value.dump();
    EXPECT_EQ(a.value["state"], c.answered);
    EXPECT_EQ(a.value["total"], c.stored.empty() ? 0 : 2);
    EXPECT_EQ(a.value["done"], c.stored.empty() ? 0 : 1);
    auto events = f.events("library-import");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0], a.value);
    if (c.changed) {
      EXPECT_EQ(f.sql_int("SELECT finished_at IS NOT NULL FROM import_jobs"), 1);
      EXPECT_EQ(f.sql_int("SELECT count(*) FROM import_items WHERE state = 'pending'"), 1);
    }
    auto d = f.call("main", "library_import_dismiss");
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.value["state"], "idle");
    EXPECT_EQ(f.sql_int("SELECT count(*) FROM import_items"), 0);
    EXPECT_EQ(f.call("main", "library_import_report").value, (Json{{"items", Json::array()}, {"total", 0}}));
  }
}

TEST(ImportCommands, DismissRefusedWhileWorkerRunsAndOnReadOnlyLibrary) {
  Fixture f;
  f.open_library("Lib", ::tarno::store::LibraryOpenOptions::Mode::read_only);
  f.imports().worker_running = true;
  auto running = f.call("main", "library_import_dismiss");
  EXPECT_EQ(running.value, (Json{{"code", "conflict"}, {"message", "import running"}}));
  f.imports().worker_running = false;
  auto ro = f.call("main", "library_import_dismiss");
  EXPECT_FALSE(ro.ok);
  EXPECT_EQ(ro.value["code"], "read_only");
}

TEST(ImportCommands, ReadOnlyLibraryPutsPathsOnWaitingList) {
  Fixture f;
  f.open_library("Lib", ::tarno::store::LibraryOpenOptions::Mode::read_only);
  auto a = f.call("main", "library_import", Json{{"paths", {"/a.epub"}}});
  ASSERT_TRUE(a.ok);
  EXPECT_EQ(a.value["waiting"], 1);
}

TEST(ImportCommands, ResumeRestartsInterruptedJobAndWorkerRunsIt) {
  Fixture f;
  f.open_library();
  std::atomic<int> runs{0};
  f.imports().worker_body = [&runs](ipc::App&) { ++runs; };
  f.sql("INSERT INTO import_jobs(id, state, created_at) VALUES (1, 'interrupted', 'x')");
  auto a = f.call("main", "library_import_resume");
  ASSERT_TRUE(a.ok);
  while (f.imports().worker_running.load()) std::this_thread::yield();
  EXPECT_EQ(f.sql_int("SELECT state = 'running' FROM import_jobs"), 1);
  EXPECT_GE(runs.load(), 1);
}

TEST(ImportCommands, PauseWithoutWorkerChangesNothing) {
  Fixture f;
  auto a = f.call("main", "library_import_pause");
  ASSERT_TRUE(a.ok);
  EXPECT_EQ(a.value["state"], "idle");
  EXPECT_EQ(::tarno::import::job_signal_get(f.imports().control), ::tarno::import::JobSignal::run);
}

class ChoosingShell : public ipc::RecordingShell {
 public:
  std::vector<std::string> files;
  std::vector<std::string> asked_extensions;
  std::vector<std::string> choose_files(std::string_view, bool, const std::vector<std::string>& ext) override {
    asked_extensions = ext;
    return files;
  }
};

TEST(ImportCommands, OpenPanel) {
  struct Case {
    std::string name;
    std::vector<std::string> chosen;
    Json expected;  // null: cancelled; string: error message
  };
  std::vector<Case> cases = {
      {"cancelled", {}, nullptr},
      {"file URL and path", {"file:///b/a.epub", "/b/c.epub"}, 2},
      {"foreign URL", {"https://example.com/a.epub"}, "URL is not a valid path"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ChoosingShell shell;
    shell.files = c.chosen;
    ipc::App app(shell, [](const std::string&) {});
    app.states().add(std::make_shared<LibraryState>());
    app.states().add(std::make_shared<ImportState>());
    ipc::TestCall call(&app, "main", "library_import_dialog", Json{{"folder", false}});
    for (const auto& row : library_command_rows())
      if (row.name == "library_import_dialog") row.entry(std::move(call.inv));
    auto a = call.answer.get();
    EXPECT_EQ(shell.asked_extensions, panel_extensions());
    if (c.expected.is_null()) {
      EXPECT_TRUE(a.ok);
      EXPECT_TRUE(a.value.is_null());
    } else if (c.expected.is_string()) {
      EXPECT_FALSE(a.ok);
      EXPECT_EQ(a.value["message"], c.expected);
    } else {
      ASSERT_TRUE(a.ok);
      EXPECT_EQ(a.value["waiting"], c.expected);  // no library: the chosen files wait
    }
  }
}

}  // namespace
}  // namespace tarno::app::library

namespace tarno::app::library {
namespace {

TEST(ImportWorker, LibrarySwitchMidRunLeavesItemsPendingAndJobResumable) {
  testing::Fixture f;
  fs::path first = f.open_library("First");
  std::shared_ptr<::tarno::store::Library> first_lib = f.libs().writer()->library;
  std::atomic<int> recorded{0}, refused{0};
  std::atomic<bool> switched{false};
  // A runner whose library is switched away before it records its batch.
  f.imports().worker_body = [&](ipc::App& app) {
    auto& ls = app.states().get<LibraryState>();
    if (!switched.exchange(true)) f.open_library("Second");
    bool ran = with_open_library_at(ls, first, [&](::tarno::store::Library& lib) {
      (void)lib.writer().exec("UPDATE import_items SET state = 'imported'");
      ++recorded;
    });
    if (!ran) ++refused;
  };
  testing::write_file(f.dir.path() / "a.epub", "x");
  ASSERT_TRUE(f.call("main", "library_import", Json{{"paths", {(f.dir.path() / "a.epub").string()}}}).ok);
  while (f.imports().worker_running.load()) std::this_thread::yield();
  EXPECT_EQ(recorded.load(), 0);
  EXPECT_GE(refused.load(), 1);

  // Back on the first library the job is still there, unfinished, and resumes.
  {
    auto held = f.libs().writer();
    (void)held.install(first_lib, held->path);
  }
  EXPECT_EQ(f.sql_int("SELECT count(*) FROM import_items WHERE state = 'pending'"), 1);
  ASSERT_TRUE(f.sql_int("SELECT state IN ('running', 'interrupted') FROM import_jobs"));
  ASSERT_TRUE(f.call("main", "library_import_resume").ok);
  while (f.imports().worker_running.load()) std::this_thread::yield();
  EXPECT_EQ(recorded.load(), 1);
  EXPECT_EQ(f.sql_int("SELECT count(*) FROM import_items WHERE state = 'pending'"), 0);
}

}  // namespace
}  // namespace tarno::app::library
