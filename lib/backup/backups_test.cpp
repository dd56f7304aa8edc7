#include "backup/backups.h"

#include <sys/time.h>

#include <algorithm>
#include <set>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "schema/schema.h"
#include "backup/snapshot.h"
#include "store/test_folder.h"
#include "store/time_text.h"

namespace tarno::backup {
using namespace ::tarno::store;
using namespace ::tarno::schema;
}  // namespace tarno::backup

namespace tarno::backup {
namespace {

using testing::TestFolder;
using testing::write_text;

std::set<std::string> names_in(const std::filesystem::path& dir) {
  std::set<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

void set_age(const std::filesystem::path& p, int seconds_ago) {
  struct timeval times[2];
  gettimeofday(&times[0], nullptr);
  times[0].tv_sec -= seconds_ago;
  times[1] = times[0];
  ::utimes(p.c_str(), times);
}

TEST(Backups, DailyRetentionKeepsAWeekThenOnePerWeekForFourWeeks) {
  TestFolder dir;
  const long long first = *iso_date_days("2026-11-10"), last = *iso_date_days("2026-12-16");
  for (long long d = first; d <= last; ++d) write_text(dir / ("daily-" + civil_date_text(d) + ".sqlite"), "x");
  backups_prune(dir.path(), std::nullopt);
  std::set<std::string> expected;
  for (const char* day : {"2026-12-10", "2026-12-11", "2026-12-12", "2026-12-13", "2026-12-14", "2026-12-15",
                          "2026-12-16", "2026-12-09", "2026-12-06", "2026-11-29", "2026-11-22"}) {
    expected.insert(std::string("daily-") + day + ".sqlite");
  }
  EXPECT_EQ(names_in(dir.path()), expected);
}

TEST(Backups, KindRetentionSidecarsAndProtection) {
  struct Case {
    const char* name;
    const char* prefix;
    int count;
    bool protect_oldest;
    int kept;
  };
  const Case cases[] = {
      {"six manual", "manual-", 6, false, 5},
      {"six manual, oldest protected", "manual-", 6, true, 6},
      {"ten pre-migration", "pre-migration-v3-v26-", 10, false, 10},
      {"six pre-update", "pre-update-", 6, false, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestFolder dir;
    std::string oldest;
    for (int i = 0; i < c.count; ++i) {
      std::string name = std::string(c.prefix) + "202612" + std::to_string(10 + i) + "T100000Z.sqlite";
      if (i == 0) oldest = name;
      write_text(dir / name, "x");
      write_text(dir / (name + "-wal"), "w");
      write_text(dir / (name + "-shm"), "s");
    }
    backups_prune(dir.path(), c.protect_oldest ? std::optional(oldest) : std::nullopt);
    EXPECT_EQ(backup_file_names(dir.path()).size(), static_cast<std::size_t>(c.kept));
    EXPECT_EQ(std::filesystem::exists(dir / oldest), c.kept == c.count);
    EXPECT_EQ(std::filesystem::exists(dir / (oldest + "-wal")), c.kept == c.count);
    EXPECT_EQ(names_in(dir.path()).size(), static_cast<std::size_t>(c.kept * 3));
  }
}

TEST(Backups, OrphanedSidecarsGoAfterAnHour) {
  TestFolder dir;
  write_text(dir / "manual-20261210T100000Z.sqlite-wal", "old orphan");
  set_age(dir / "manual-20261210T100000Z.sqlite-wal", 7200);
  write_text(dir / "manual-20261211T100000Z.sqlite-wal", "young orphan");
  set_age(dir / "manual-20261211T100000Z.sqlite-wal", 600);
  write_text(dir / "manual-20261212T100000Z.sqlite", "backup");
  write_text(dir / "manual-20261212T100000Z.sqlite-wal", "owned");
  set_age(dir / "manual-20261212T100000Z.sqlite-wal", 7200);
  backups_prune(dir.path(), std::nullopt);
  EXPECT_EQ(names_in(dir.path()),
            (std::set<std::string>{"manual-20261211T100000Z.sqlite-wal", "manual-20261212T100000Z.sqlite",
                                   "manual-20261212T100000Z.sqlite-wal"}));
}

TEST(Backups, ListsNewestFirstWithWhatEachHolds) {
  TestFolder dir;
  {
    auto db = sql::Database::open((dir / "manual-20261215T174512Z.sqlite").string());
    ASSERT_TRUE(db);
    ASSERT_TRUE(
        db->exec("CREATE TABLE books(id INTEGER PRIMARY KEY, trashed_at TEXT);"
                 "INSERT INTO books VALUES (1, NULL), (2, NULL), (3, '2026-01-01T00:00:00.000Z');"
                 "PRAGMA user_version = 26"));
    auto db2 = sql::Database::open((dir / "manual-20261215T174512Z-2.sqlite").string());
    ASSERT_TRUE(db2);
    ASSERT_TRUE(db2->exec("CREATE TABLE books(id INTEGER PRIMARY KEY); PRAGMA user_version = 7"));
  }
  write_text(dir / "pre-update-20261201T000000Z.sqlite", "not a database at all");
  std::filesystem::create_directory(dir / "manual-20261216T000000Z.sqlite");

  auto list = backups_list(dir.path());
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].name, "manual-20261215T174512Z-2.sqlite");
  EXPECT_EQ(list[0].book_count, std::nullopt);  // no trashed_at column
  EXPECT_EQ(list[0].schema_version, 7);
  EXPECT_EQ(list[1].name, "manual-20261215T174512Z.sqlite");
  EXPECT_EQ(list[1].book_count, 2);
  EXPECT_EQ(list[1].schema_version, 26);
  EXPECT_EQ(list[2].kind, BackupKind::pre_update);
  EXPECT_EQ(list[2].size_bytes, 21u);
  EXPECT_EQ(list[2].book_count, std::nullopt);
  EXPECT_EQ(list[2].schema_version, std::nullopt);

  auto missing = backup_info_find(dir.path(), "manual-20261216T000000Z.sqlite");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code(), "library.backup_not_found");
}

TEST(Snapshot, WritesCheckedCopiesAndRefusesForeignOnes) {
  TestFolder dir;
  auto db = sql::Database::open((dir / "library.sqlite").string());
  ASSERT_TRUE(db);
  ASSERT_TRUE(db->exec("CREATE TABLE t(x); INSERT INTO t VALUES (1); PRAGMA user_version = 12"));

  // Not TABK: refused, and nothing is left behind.
  auto foreign = database_snapshot_write(*db, dir / "backups", "manual-20261215T174512Z.sqlite");
  ASSERT_FALSE(foreign);
  EXPECT_EQ(foreign.error().code(), "library.foreign");
  EXPECT_TRUE(names_in(dir / "backups").empty());

  ASSERT_TRUE(db->exec("PRAGMA application_id = 1413562955"));
  write_text(dir / "backups" / "manual-20261215T174512Z.sqlite-wal", "stale");
  write_text(dir / "backups" / "manual-20261215T174512Z.sqlite-shm", "stale");
  auto written = database_snapshot_write(*db, dir / "backups", "manual-20261215T174512Z.sqlite");
  ASSERT_TRUE(written) << written.error().display();
  EXPECT_EQ(names_in(dir / "backups"), std::set<std::string>{"manual-20261215T174512Z.sqlite"});
  EXPECT_EQ(snapshot_check(*written).value(), 12);

  // A query-only connection stays query-only, also when the VACUUM fails.
  ASSERT_TRUE(db->exec("PRAGMA query_only = ON"));
  EXPECT_FALSE(vacuum_into_file(*db, dir / "backups" / "manual-20261215T174512Z.sqlite"));  // exists
  EXPECT_EQ(pragma_int(*db, "query_only").value(), 1);
  EXPECT_TRUE(vacuum_into_file(*db, dir / "copy.sqlite"));
  EXPECT_EQ(pragma_int(*db, "query_only").value(), 1);
}

TEST(Snapshot, PreMigrationBackupName) {
  using namespace std::chrono;
  TestFolder dir;
  base::set_clock_for_tests(
      [] { return base::SystemTime{sys_days{year{2026} / 12 / 15} + hours{17} + minutes{45} + seconds{12}}; });
  auto db = sql::Database::open((dir / "library.sqlite").string());
  ASSERT_TRUE(db);
  ASSERT_TRUE(db->exec("CREATE TABLE t(x); PRAGMA application_id = 1413562955; PRAGMA user_version = 12"));
  auto path = pre_migration_backup(*db, dir.path(), 12);
  base::set_clock_for_tests({});
  ASSERT_TRUE(path) << path.error().display();
  EXPECT_EQ(path->filename(), "pre-migration-v12-v26-20261215T174512Z.sqlite");
  auto quick = database_quick_check(*db);
  EXPECT_TRUE(quick);
}

// A reader that searched before another connection rewrote the full-text
// index still finds the database sound, and real damage is still found.
TEST(Snapshot, QuickCheckAfterAnotherConnectionRewroteTheSearchIndex) {
  TestFolder dir;
  const std::string path = (dir / "library.sqlite").string();
  auto writer = sql::Database::open(path);
  auto reader = sql::Database::open(path);
  ASSERT_TRUE(writer && reader);
  ASSERT_TRUE(writer->exec("PRAGMA journal_mode = WAL; CREATE VIRTUAL TABLE \"odd \"\"name\" USING fts5(t)"));
  for (int i = 0; i < 40; ++i)
    ASSERT_TRUE(writer->exec(fmt::format("INSERT INTO \"odd \"\"name\" VALUES ('word{} alpha')", i)));
  ASSERT_TRUE(reader->exec("SELECT count(*) FROM \"odd \"\"name\" WHERE \"odd \"\"name\" MATCH 'alpha'"));
  ASSERT_TRUE(
      writer->exec("INSERT INTO \"odd \"\"name\"(\"odd \"\"name\") VALUES ('optimize'); DELETE FROM \"odd \"\"name\" "
                   "WHERE rowid <= 30;"
                   "INSERT INTO \"odd \"\"name\"(\"odd \"\"name\") VALUES ('optimize')"));
  auto checked = database_quick_check(*reader);
  EXPECT_TRUE(checked) << checked.error().display();
  EXPECT_TRUE(sqlite3_get_autocommit(reader->get())) << "the check leaves no transaction open";

  ASSERT_TRUE(writer->exec("DELETE FROM \"odd \"\"name_data\" WHERE id > 10"));
  auto damaged = database_quick_check(*reader);
  ASSERT_FALSE(damaged);
  EXPECT_EQ(damaged.error().kind, LibraryErrorKind::corrupt);
}

}  // namespace
}  // namespace tarno::backup
