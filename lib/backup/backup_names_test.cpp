#include "backup/backup_names.h"

#include <gtest/gtest.h>

#include "store/test_folder.h"

namespace tarno::backup {
namespace {

using testing::TestFolder;
using testing::write_text;

TEST(BackupNames, TimeText) {
  using namespace std::chrono;
  base::SystemTime t = sys_days{year{2026} / 12 / 15} + hours{17} + minutes{45} + seconds{12} + milliseconds{999};
  EXPECT_EQ(backup_time_text(t), "20261215T174512Z");
  EXPECT_EQ(backup_time_to_timestamp("20261215T174512Z"), "2026-12-15T17:45:12.000Z");
  EXPECT_EQ(backup_time_to_timestamp("20261215 174512Z"), std::nullopt);
}

TEST(BackupNames, ParsesFileNames) {
  struct Case {
    const char* name;
    std::optional<BackupKind> kind;
    const char* created_at;
  };
  const Case cases[] = {
      {"manual-20261215T174512Z.sqlite", BackupKind::manual, "2026-12-15T17:45:12.000Z"},
      {"manual-20261215T174512Z-3.sqlite", BackupKind::manual, "2026-12-15T17:45:12.000Z"},
      {"manual-20261215T174512Z-.sqlite", BackupKind::manual, "2026-12-15T17:45:12.000Z"},
      {"pre-migration-v12-v26-20261215T174512Z.sqlite", BackupKind::pre_migration, "2026-12-15T17:45:12.000Z"},
      {"pre-update-20261215T174512Z.sqlite", BackupKind::pre_update, "2026-12-15T17:45:12.000Z"},
      {"daily-2026-12-15.sqlite", BackupKind::daily, "2026-12-15T00:00:00.000Z"},
      {"manual-20261399T996161Z.sqlite", BackupKind::manual, "2026-13-99T99:61:61.000Z"},
      {"daily-2026-02-30.sqlite", std::nullopt, ""},
      {"daily-20261215T174512Z.sqlite", std::nullopt, ""},
      {"manual-2026.sqlite", std::nullopt, ""},
      {"Manual-20261215T174512Z.sqlite", std::nullopt, ""},
      {".manual-20261215T174512Z.sqlite", std::nullopt, ""},
      {"manual-20261215T174512Z.SQLITE", std::nullopt, ""},
      {"manual-20261215T174512Z.sqlite-wal", std::nullopt, ""},
      {"other-20261215T174512Z.sqlite", std::nullopt, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto parsed = backup_name_parse(c.name);
    ASSERT_EQ(parsed.has_value(), c.kind.has_value());
    if (parsed) {
      EXPECT_EQ(parsed->kind, *c.kind);
      EXPECT_EQ(parsed->created_at, c.created_at);
    }
  }
}

TEST(BackupNames, CountersAndFreeNames) {
  EXPECT_EQ(backup_name_counter("manual-X", "manual-X.sqlite"), 1u);
  EXPECT_EQ(backup_name_counter("manual-X", "manual-X-007.sqlite"), 7u);
  EXPECT_EQ(backup_name_counter("manual-X", "manual-X-4294967296.sqlite"), std::nullopt);
  EXPECT_EQ(backup_name_counter("manual-X", "manual-Xy.sqlite"), std::nullopt);
  EXPECT_EQ(backup_name_own_counter("manual-20261215T174512Z-2.sqlite"), 2u);
  EXPECT_EQ(backup_name_own_counter("manual-20261215T174512Z.sqlite"), 1u);

  TestFolder dir;
  const std::string stem = "manual-20261215T174512Z";
  EXPECT_EQ(unique_backup_name(dir / "missing", stem), stem + ".sqlite");
  EXPECT_EQ(unique_backup_name(dir.path(), stem), stem + ".sqlite");
  write_text(dir / (stem + ".sqlite"), "");
  EXPECT_EQ(unique_backup_name(dir.path(), stem), stem + "-2.sqlite");
  std::filesystem::remove(dir / (stem + ".sqlite"));
  write_text(dir / (stem + "-7.sqlite"), "");
  EXPECT_EQ(unique_backup_name(dir.path(), stem), stem + "-8.sqlite");
}

}  // namespace
}  // namespace tarno::backup
