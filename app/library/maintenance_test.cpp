#include "app/library/maintenance.h"

#include <gtest/gtest.h>

#include <fstream>

#include "base/time.h"
#include "store/calendar.h"
#include "app/library/pickup.h"
#include "app/library/test_support.h"

namespace tarno::app::library {
namespace {

using std::chrono::seconds;
using testing::Fixture;
namespace fs = std::filesystem;

// A monotonic clock the test moves by hand.
struct ManualClock {
  std::shared_ptr<SteadyTime> at = std::make_shared<SteadyTime>(std::chrono::steady_clock::now());
  SteadyClock fn() const {
    return [at = at] { return *at; };
  }
  void advance(seconds s) const { *at += s; }
};

// Fixes the wall clock for one test.
struct WallClock {
  explicit WallClock(base::SystemTime t) {
    *at = t;
    base::set_clock_for_tests([at = at] { return *at; });
  }
  ~WallClock() { base::set_clock_for_tests({}); }
  void advance(seconds s) const { *at += s; }
  std::shared_ptr<base::SystemTime> at = std::make_shared<base::SystemTime>();
};

TEST(MaintenanceDue, EachTaskFallsDueAfterItsInterval) {
  struct Case {
    std::string name;
    std::int64_t since_upkeep, since_check, since_pickup;  // seconds before now (negative: after)
    bool pickup_fast;
    MaintenanceDue due;
  };
  std::vector<Case> cases = {
      {"nothing due yet", 3599, 1799, 119, false, {false, false, false}},
      {"all due at their limits", 3600, 1800, 120, false, {true, true, true}},
      {"fast pick-up after 30 s", 0, 0, 30, true, {false, false, true}},
      {"fast pick-up not before 30 s", 0, 0, 29, true, {false, false, false}},
      {"slow pick-up ignores 30 s", 0, 0, 30, false, {false, false, false}},
      {"a clock behind the marks is never due", -5000, -5000, -5000, false, {false, false, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MaintenanceMarks state;
    SteadyTime now = std::chrono::steady_clock::now();
    state.last_upkeep = now - seconds(c.since_upkeep);
    state.last_file_check = now - seconds(c.since_check);
    state.last_pickup = now - seconds(c.since_pickup);
    state.pickup_fast = c.pickup_fast;
    SteadyTime upkeep_before = state.last_upkeep;
    EXPECT_EQ(maintenance_due(state, now), c.due);
    // A due upkeep is booked at once; the other marks are left to their tasks.
    EXPECT_EQ(state.last_upkeep, c.due.upkeep ? now : upkeep_before);
    EXPECT_EQ(state.last_file_check, now - seconds(c.since_check));
  }
}

TEST(MaintenanceDue, ArchiveOnlyWhenDirtyAndNotWithin180Seconds) {
  SteadyTime now = std::chrono::steady_clock::now();
  struct Case {
    std::string name;
    bool dirty;
    std::optional<SteadyTime> written_at;
    bool due;
  };
  std::vector<Case> cases = {
      {"clean", false, std::nullopt, false},
      {"dirty, never written", true, std::nullopt, true},
      {"dirty, written 10 s ago", true, now - seconds(10), false},
      {"dirty, written 179 s ago", true, now - seconds(179), false},
      {"dirty, written 180 s ago", true, now - seconds(180), true},
      {"clean, written long ago", false, now - seconds(10000), false},
      {"dirty, written after now", true, now + seconds(500), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(archive_due(c.dirty, c.written_at, now), c.due);
  }
}

// Which tasks a tick started, by name.
struct SpawnLog {
  std::vector<std::string> started;
  TaskSpawner spawner() {
    return [this](ipc::App&, MaintenanceTask task) {
      auto* fn = task.target<void (*)(ipc::App&)>();
      if (!fn)
        started.push_back("?");
      else if (*fn == &library_hourly_upkeep)
        started.push_back("upkeep");
      else if (*fn == &library_file_check_run)
        started.push_back("file check");
      else if (*fn == &library_folder_pickup)
        started.push_back("pick-up");
      else
        started.push_back("?");
    };
  }
};

TEST(MaintenanceTick, StartsOnlyTheDueTasksOfAWritableLibrary) {
  struct Case {
    std::string name;
    bool open;
    bool read_only;
    bool embedding;
    bool import_running;
    std::vector<std::string> started;
  };
  std::vector<Case> cases = {
      {"no library: nothing, even when due", false, false, false, false, {}},
      {"read-only library: nothing", true, true, false, false, {}},
      {"writable library: every due task", true, false, false, false, {"upkeep", "file check", "pick-up"}},
      {"metadata embedding: no file check, no pick-up", true, false, true, false, {"upkeep"}},
      {"import running: no pick-up", true, false, false, true, {"upkeep", "file check"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    ManualClock clock;
    f.libs().clock = clock.fn();
    f.libs().with_marks(
        [&](MaintenanceMarks& marks) { marks.last_upkeep = marks.last_file_check = marks.last_pickup = *clock.at; });
    if (c.open) f.open_library();
    if (c.read_only) f.libs().writer()->library->read_only = ::tarno::store::ReadOnlyState::requested;
    if (c.embedding) {
      auto& gate = *f.app.states().get<ExclusiveJobGate>().gate;
      gate.kind = ExclusiveGateRecord::kEmbedMetadata;
      gate.count = 1;
    }
    if (c.import_running) f.imports().worker_running.store(true);
    f.imports().set_settling("old.epub");
    clock.advance(seconds(3600));
    SpawnLog log;
    maintenance_tick(f.app, log.spawner());
    EXPECT_EQ(log.started, c.started);
    // An upkeep that fell due is booked even when nothing could run.
    EXPECT_EQ(f.libs().marks().last_upkeep, *clock.at);
    // A pick-up kept away by a job clears the settling note.
    EXPECT_EQ(f.imports().settling().has_value(), !(c.import_running || c.embedding));
    if (c.import_running) f.imports().worker_running.store(false);
  }
}

// The daily backups present in the library's backups folder.
std::vector<std::string> daily_backups(const fs::path& root) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(root / ".tarnobooks" / "backups", ec))
    if (e.path().filename().string().starts_with("daily-")) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

struct UpkeepFixture : Fixture {
  ManualClock clock;
  WallClock wall{base::parse_utc("2026-12-17T10:00:00.000Z").value()};
  fs::path cache;
  UpkeepFixture() {
    libs().clock = clock.fn();
    cache = dir.path() / "cover-cache";
    const_cast<ipc::AppState&>(app.states().get<ipc::AppState>()).cover_cache_dir = cache;
  }
};

TEST(HourlyUpkeep, OneBackupPerDayAndADailyCoverSweep) {
  UpkeepFixture f;
  fs::path root = f.open_library();
  library_hourly_upkeep(f.app);
  EXPECT_EQ(daily_backups(root), std::vector<std::string>{"daily-2026-12-17.sqlite"});
  ASSERT_TRUE(f.libs().marks().cover_sweep_library.has_value());
  EXPECT_EQ(*f.libs().marks().cover_sweep_at, *f.clock.at);
  EXPECT_FALSE(fs::is_empty(f.cache / "libraries"));

  // Later the same day: no second backup, and the sweep is not due again.
  f.clock.advance(seconds(3600));
  f.wall.advance(seconds(3600));
  SteadyTime swept = *f.libs().marks().cover_sweep_at;
  library_hourly_upkeep(f.app);
  EXPECT_EQ(daily_backups(root).size(), 1u);
  EXPECT_EQ(*f.libs().marks().cover_sweep_at, swept);
  EXPECT_EQ(f.libs().marks().last_upkeep, *f.clock.at);

  // The next day: a new backup, and a day after the sweep another sweep.
  f.clock.advance(seconds(86400));
  f.wall.advance(seconds(86400));
  library_hourly_upkeep(f.app);
  EXPECT_EQ(daily_backups(root), (std::vector<std::string>{"daily-2026-12-17.sqlite", "daily-2026-12-18.sqlite"}));
  EXPECT_EQ(*f.libs().marks().cover_sweep_at, *f.clock.at);
}

TEST(HourlyUpkeep, AnotherLibraryMakesTheSweepDue) {
  UpkeepFixture f;
  f.open_library("A");
  library_hourly_upkeep(f.app);
  fs::path b = f.open_library("B");
  f.clock.advance(seconds(60));
  library_hourly_upkeep(f.app);
  EXPECT_EQ(*f.libs().marks().cover_sweep_library, b);
  EXPECT_EQ(*f.libs().marks().cover_sweep_at, *f.clock.at);
}

TEST(HourlyUpkeep, ReadOnlyLibraryIsLeftAlone) {
  UpkeepFixture f;
  fs::path root = f.open_library("Lib", ::tarno::store::LibraryOpenOptions::Mode::read_only);
  library_hourly_upkeep(f.app);
  EXPECT_TRUE(daily_backups(root).empty());
  EXPECT_FALSE(f.libs().marks().cover_sweep_library.has_value());
}

TEST(HourlyUpkeep, DamagedIndexIsMarkedAndNothingIsBackedUpOrSwept) {
  UpkeepFixture f;
  fs::path root = f.open_library();
  // Enough rows for several pages, all in the main file.
  f.sql("CREATE TABLE filler(x TEXT)");
  for (int i = 0; i < 40; ++i) f.sql("INSERT INTO filler VALUES (hex(randomblob(500)))");
  f.sql("PRAGMA wal_checkpoint(TRUNCATE)");
  std::int64_t page = f.sql_int("PRAGMA page_size");
  fs::path db = root / ".tarnobooks" / "library.sqlite";
  auto size = fs::file_size(db);
  ASSERT_GT(size, static_cast<std::uintmax_t>(page * 3));
  {
    std::fstream file(db, std::ios::in | std::ios::out | std::ios::binary);
    // The filler's pages come last: spoil two of them, so the database still
    // opens and only the check finds the damage.
    file.seekp(static_cast<std::streamoff>(size) - 2 * page);
    std::string junk(static_cast<std::size_t>(2 * page), '\xA5');
    file.write(junk.data(), static_cast<std::streamsize>(junk.size()));
  }
  library_hourly_upkeep(f.app);
  EXPECT_TRUE(daily_backups(root).empty());
  EXPECT_EQ(f.libs().writer()->library->read_only, ::tarno::store::ReadOnlyState::reason);
  EXPECT_FALSE(f.libs().marks().cover_sweep_library.has_value());
  auto statuses = f.events("library-status");
  ASSERT_FALSE(statuses.empty());
  EXPECT_EQ(statuses.back().value("readOnly", ""), "damaged");
}

TEST(FileCheck, StepsRunOnlyOnTheLibraryTheCheckStartedOn) {
  struct Case {
    std::string name;
    bool embedding;
    bool switched;
    bool read_only;
    bool runs;
  };
  std::vector<Case> cases = {
      {"same writable library", false, false, false, true},
      {"metadata embedding holds the gate", true, false, false, false},
      {"library switched", false, true, false, false},
      {"read-only library", false, false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    auto root = f.open_library("First");
    if (c.switched) f.open_library("Second");
    if (c.read_only) f.libs().writer()->library->read_only = ::tarno::store::ReadOnlyState::requested;
    if (c.embedding) {
      auto& gate = *f.app.states().get<ExclusiveJobGate>().gate;
      gate.kind = ExclusiveGateRecord::kEmbedMetadata;
      gate.count = 1;
    }
    bool ran = false;
    EXPECT_EQ(file_check_step(f.app, root, [&](::tarno::store::Library&) { ran = true; }), c.runs);
    EXPECT_EQ(ran, c.runs);
  }
}

TEST(FileCheck, MarksAGoneFileMissingAndSendsTheStatus) {
  Fixture f;
  f.open_library();
  f.sql("PRAGMA foreign_keys = OFF");
  f.sql(
      "INSERT INTO files(uid, book_id, format, path, path_key, stem_key, size, mtime_ms, sha256, added_at) "
      "VALUES ('f1', 1, 'epub', 'gone.epub', 'gone.epub', 'gone', 1, 0, '" +
      std::string(64, 'a') + "', 'x')");
  auto before = f.libs().marks().last_file_check;
  library_file_check_run(f.app);
  EXPECT_EQ(f.sql_int("SELECT missing FROM files"), 1);
  EXPECT_FALSE(f.libs().file_check_running.load());
  EXPECT_GE(f.libs().marks().last_file_check, before);
  EXPECT_FALSE(f.events("library-status").empty());
}

TEST(MaintenanceTick, WritesTheArchiveWhenDirtyAndNotWithin180Seconds) {
  Fixture f;
  ManualClock clock;
  f.libs().clock = clock.fn();
  fs::path root = f.open_library();
  fs::path archive = root / ".tarnobooks" / "metadata.json.gz";
  SpawnLog log;
  auto tick = [&] { maintenance_tick(f.app, log.spawner()); };
  auto& lib = *f.libs().writer()->library;

  lib.archive_needs_writing = false;
  fs::remove(archive);
  tick();
  EXPECT_FALSE(fs::exists(archive));  // clean: nothing written

  lib.archive_needs_writing = true;
  tick();
  ASSERT_TRUE(fs::exists(archive));
  EXPECT_FALSE(lib.archive_needs_writing);
  auto first = lib.archive_generation;

  // Dirty again 10 s after the build: held back until 180 s have passed.
  lib.archive_snapshot_at = *clock.at;
  lib.archive_needs_writing = true;
  clock.advance(seconds(10));
  tick();
  EXPECT_EQ(lib.archive_generation, first);
  EXPECT_TRUE(lib.archive_needs_writing);
  clock.advance(seconds(170));
  tick();
  EXPECT_EQ(lib.archive_generation, first + 1);
  EXPECT_FALSE(lib.archive_needs_writing);
}

TEST(MaintenanceTick, AFailedArchiveWriteLeavesTheArchiveDirty) {
  Fixture f;
  fs::path root = f.open_library();
  auto& lib = *f.libs().writer()->library;
  lib.archive_needs_writing = true;
  // A folder where the archive file should be: the rename over it fails.
  fs::remove(root / ".tarnobooks" / "metadata.json.gz");
  fs::create_directories(root / ".tarnobooks" / "metadata.json.gz" / "blocker");
  SpawnLog log;
  maintenance_tick(f.app, log.spawner());
  EXPECT_TRUE(lib.archive_needs_writing);
  EXPECT_EQ(lib.archive_generation, 1u);
}

}  // namespace
}  // namespace tarno::app::library
