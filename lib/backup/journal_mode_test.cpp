#include "backup/journal_mode.h"

#include <gtest/gtest.h>

#include "store/test_folder.h"

namespace tarno::backup {
namespace {

TEST(JournalMode, SwitchesBackAndForth) {
  testing::TestFolder folder;
  auto db = sql::Database::open((folder / "x.sqlite").string());
  ASSERT_TRUE(db.has_value());
  ASSERT_TRUE(db->exec("CREATE TABLE t (x)").has_value());
  EXPECT_EQ(journal_mode_wal_set(*db), "wal");
  EXPECT_EQ(journal_mode_wal_set(*db), "wal");  // already in WAL
  EXPECT_EQ(journal_mode_delete_set(*db), "delete");
  EXPECT_FALSE(std::filesystem::exists(folder / "x.sqlite-wal"));
}

TEST(JournalMode, FullSyncOfExistingFileOnly) {
  testing::TestFolder folder;
  testing::write_text(folder / "copy.sqlite", "data");
  EXPECT_TRUE(file_full_sync_rw(folder / "copy.sqlite").has_value());
  EXPECT_EQ(testing::read_text(folder / "copy.sqlite"), "data");
  auto missing = file_full_sync_rw(folder / "absent.sqlite");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);
  EXPECT_FALSE(std::filesystem::exists(folder / "absent.sqlite"));
}

}  // namespace
}  // namespace tarno::backup
