#include "app/library/import_status.h"

#include <gtest/gtest.h>

#include "app/library/import_flow.h"
#include "import/import_jobs.h"
#include "store/lock.h"
#include "app/library/startup.h"
#include "app/library/test_support.h"

namespace tarno::app::library {
namespace {

using testing::Fixture;
using Json = nlohmann::json;
namespace store = ::tarno::store;
namespace import = ::tarno::import;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

TEST(ImportStatusRecord, FromCountsAndOptionalMembers) {
  import::ImportJobCounts counts;
  counts.total = 5'000'000'000ull;
  counts.pending = 2;
  counts.imported = 3;
  counts.with_code = 1;
  ImportStatus s = import_status_from_counts(import::ImportJobState::paused, counts);
  Json j = s;
  EXPECT_EQ(j["state"], "paused");
  EXPECT_EQ(j["total"], 4294967295u);
  EXPECT_EQ(j["done"], 4294967295u);
  EXPECT_EQ(j["warnings"], 1);
  EXPECT_FALSE(j.contains("settling"));
  EXPECT_FALSE(j.contains("waitingError"));
  EXPECT_FALSE(j.contains("from"));
}

TEST(ImportStatusRecord, UnforcedRepeatsWithin150msAreStoredButNotSent) {
  Fixture f;
  auto now = std::chrono::steady_clock::time_point{} + 1h;
  f.imports().clock = [&now] { return now; };
  auto running = [](std::uint32_t done) {
    ImportStatus s;
    s.state = ImportPhase::running;
    s.done = done;
    return s;
  };
  struct Step {
    std::string name;
    std::chrono::milliseconds advance;
    ImportStatus status;
    bool force;
    std::size_t events_after;
  };
  ImportStatus finished;
  finished.state = ImportPhase::finished;
  std::vector<Step> steps = {
      {"first report", 0ms, running(1), false, 1},
      {"same phase 100 ms later", 100ms, running(2), false, 1},
      {"other phase 1 ms later", 1ms, finished, false, 2},
      {"forced repeat", 1ms, finished, true, 3},
      {"same phase after 150 ms", 150ms, finished, false, 4},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    now += s.advance;
    import_status_publish(f.app, s.status, s.force);
    EXPECT_EQ(import_status_snapshot(f.imports()).done, s.status.done);
    EXPECT_EQ(f.events("library-import").size(), s.events_after);
    EXPECT_EQ(f.events("library-status").size(), s.events_after);
  }
}

TEST(LibraryStatusRecord, OpenFailedAndBooksChanged) {
  Fixture f;
  fs::path root = f.open_library();
  f.libs().set_default_path(root);
  {
    auto held = f.libs().writer();
    library_status_snapshot(f.libs(), *held);
  }
  Json open = library_status_current(f.libs());
  EXPECT_EQ(open["phase"], "open");
  EXPECT_EQ(open["isDefault"], true);
  EXPECT_EQ(open["bookCount"], 0);
  EXPECT_EQ(open["pendingRenames"], 0);
  EXPECT_TRUE(open.contains("uid"));
  EXPECT_FALSE(open.contains("readOnly"));

  {
    auto held = f.libs().writer();
    PhaseRecord failed;
    failed.phase = LibraryPhase::failed;
    failed.error = ipc::internal_error("boom");
    held.set_phase(std::move(failed));
    library_status_snapshot(f.libs(), *held);
  }
  Json failed = library_status_current(f.libs());
  EXPECT_EQ(failed, (Json{{"phase", "failed"},
                          {"path", root.string()},
                          {"isDefault", true},
                          {"canCreate", false},
                          {"hasFallbackNames", false},
                          {"error", {{"code", "internal"}, {"message", "boom"}}}}));

  books_changed_notify(f.app, {});
  books_changed_notify(f.app, {{4, 2, BookChangeKind::trashed}});
  books_changed_notify(f.app, {{4, 3, BookChangeKind::restored}, {5, 1, BookChangeKind::added}});
  auto changes = f.events("books-changed");
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_EQ(changes[0], (Json{{"seq", 1}, {"changes", {{{"id", 4}, {"revision", 2}, {"kind", "trashed"}}}}}));
  EXPECT_EQ(changes[1]["seq"], 2);
}

TEST(LockHeartbeat, StampsOnlyTheOpenLibrary) {
  Fixture f;
  EXPECT_FALSE(lock_heartbeat_tick(f.libs()));  // no library: no lock file touched
  f.open_library();
  auto record = f.libs().writer()->library->lock;
  ASSERT_TRUE(record);
  f.libs().set_lock_record(record);
  record->lock->info.heartbeat_unix = 0;
  EXPECT_TRUE(lock_heartbeat_tick(f.libs()));
  auto written = store::lock_info_read(f.libs().writer()->library->hidden_folder() / "library.lock");
  ASSERT_TRUE(written);
  EXPECT_GT(written->heartbeat_unix, 0u);
  EXPECT_EQ(written->heartbeat_unix, record->lock->info.heartbeat_unix);
  {
    auto held = f.libs().writer();
    (void)held.take_library();  // closed: the weak reference cannot be used
  }
  record.reset();
  EXPECT_FALSE(lock_heartbeat_tick(f.libs()));
}

TEST(LaunchFiles, OnlyBookFilesAreHandedOver) {
  testing::TempDir dir;
  testing::write_file(dir.path() / "a.epub", "x");
  testing::write_file(dir.path() / "notes.xyz", "x");
  fs::create_directories(dir.path() / "folder.epub");
  auto paths = handed_paths_filter(
      {"tarnobooks", "--flag", "a.epub", "notes.xyz", (dir.path() / "folder.epub").string(), "missing.epub"},
      dir.path());
  EXPECT_EQ(paths, std::vector<fs::path>{dir.path() / "a.epub"});
}

}  // namespace
}  // namespace tarno::app::library
