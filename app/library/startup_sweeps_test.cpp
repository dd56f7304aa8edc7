#include "app/library/startup_sweeps.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include "app/library/test_support.h"

namespace tarno::app::library {
namespace {

using testing::Fixture;
using testing::TempDir;
using testing::write_file;
namespace fs = std::filesystem;
using SystemTime = std::chrono::system_clock::time_point;

const SystemTime kNow = SystemTime(std::chrono::seconds(1'800'000'000));

void age(const fs::path& path, std::int64_t seconds) {
  std::int64_t t = 1'800'000'000 - seconds;
  timespec times[2] = {{t, 0}, {t, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

// A staging folder with a marker of `text` (none when empty) `marker_age` seconds old.
void staged(const fs::path& folder, const char* marker, const std::string& text, std::int64_t marker_age,
            std::int64_t folder_age = 0) {
  fs::create_directories(folder);
  write_file(folder / "book.epub", "bytes");
  if (!text.empty()) {
    write_file(folder / marker, text);
    age(folder / marker, marker_age);
  }
  age(folder, folder_age);
}

TEST(StagingMarker, ValidOnlyWhenShortTrimmedUtf8Text) {
  TempDir dir;
  struct Case {
    std::string name;
    std::string content;
    std::optional<std::string> text;
  };
  std::vector<Case> cases = {
      {"plain", "abc", "abc"},
      {"trimmed", "  abc\n", "abc"},
      {"empty", "", std::nullopt},
      {"only white space", " \n\t", std::nullopt},
      {"128 bytes", std::string(128, 'u'), std::string(128, 'u')},
      {"129 bytes", std::string(129, 'u'), std::nullopt},
      {"not UTF-8", "ab\xff", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(dir.path() / "m", c.content);
    EXPECT_EQ(staging_marker_read(dir.path() / "m"), c.text);
  }
  EXPECT_EQ(staging_marker_read(dir.path() / "absent"), std::nullopt);
  fs::create_symlink(dir.path() / "m", dir.path() / "link");
  EXPECT_EQ(staging_marker_read(dir.path() / "link"), std::nullopt);
}

TEST(StagingAge, MoreThanMeansPastTheWholeSeconds) {
  using std::chrono::milliseconds;
  EXPECT_FALSE(age_more_than(kNow - std::chrono::seconds(100), kNow, 100));
  EXPECT_TRUE(age_more_than(kNow - std::chrono::seconds(100) - milliseconds(1), kNow, 100));
  EXPECT_TRUE(age_more_than(kNow - std::chrono::seconds(101), kNow, 100));
  EXPECT_FALSE(age_more_than(kNow + std::chrono::seconds(1000), kNow, 100));  // in the future: recent
}

TEST(CatalogueSweep, RemovesByMarkerAgeOwnerAndImportState) {
  struct Case {
    std::string name;
    std::string marker;
    std::int64_t marker_age;
    ImportBusy probe;
    bool removed;
  };
  const std::string mine = "uid-mine";
  std::vector<Case> cases = {
      {"31 days old, even while an import runs", "uid-other", 31 * 86400, {mine, true}, true},
      {"current library, idle", mine, 3600, {mine, false}, true},
      {"current library, import busy", mine, 3600, {mine, true}, false},
      {"another library", "uid-other", 3600, {mine, false}, false},
      {"no uid known", mine, 3600, {std::nullopt, false}, false},
      {"no marker, idle", "", 0, {mine, false}, true},
      {"no marker, busy", "", 0, {mine, true}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    fs::path entry = dir.path() / "0123456789abcdef";
    staged(entry, ".library", c.marker, c.marker_age);
    catalogue_staging_sweep(dir.path(), c.probe, kNow);
    EXPECT_EQ(!fs::exists(entry), c.removed);
  }
}

TEST(CatalogueSweep, LeavesOtherNamesAndLinksAlone) {
  TempDir dir;
  TempDir outside;
  staged(dir.path() / "not-a-download", ".library", "", 0);
  staged(dir.path() / "0123456789abcdeg", ".library", "", 0);  // 'g' is not hexadecimal
  write_file(dir.path() / "fedcba9876543210", "a file, not a folder");
  fs::create_directories(outside.path() / "target");
  write_file(outside.path() / "target" / "keep.epub", "keep");
  fs::create_symlink(outside.path() / "target", dir.path() / "aaaaaaaaaaaaaaaa");
  catalogue_staging_sweep(dir.path(), ImportBusy{"u", false}, kNow);
  EXPECT_TRUE(fs::exists(dir.path() / "not-a-download"));
  EXPECT_TRUE(fs::exists(dir.path() / "0123456789abcdeg"));
  EXPECT_TRUE(fs::exists(dir.path() / "fedcba9876543210"));
  EXPECT_TRUE(fs::exists(outside.path() / "target" / "keep.epub"));
}

TEST(ComicSweep, RemovesStaleJobsAndLooseStagingFiles) {
  struct Case {
    std::string name;
    std::string marker;
    std::int64_t marker_age;
    std::int64_t folder_age;
    ImportBusy probe;
    bool removed;
  };
  const std::string mine = "uid-mine";
  std::vector<Case> cases = {
      {"marker older than 7 days", "uid-other", 8 * 86400, 0, {mine, true}, true},
      {"current library, idle", mine, 60, 0, {mine, false}, true},
      {"current library, busy", mine, 60, 0, {mine, true}, false},
      {"another library", "uid-other", 60, 0, {mine, false}, false},
      {"no uid", mine, 60, 0, {std::nullopt, false}, false},
      {"no marker, 3 hours old, idle", "", 0, 3 * 3600, {mine, false}, true},
      {"no marker, 1 hour old, idle", "", 0, 3600, {mine, false}, false},
      {"no marker, 3 hours old, busy", "", 0, 3 * 3600, {mine, true}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    fs::path job = dir.path() / "job-42";
    staged(job, ".received-by", c.marker, c.marker_age, c.folder_age);
    comic_staging_folder_sweep(dir.path(), c.probe, kNow);
    EXPECT_EQ(!fs::exists(job), c.removed);
  }
}

TEST(ComicSweep, LinksAreRemovedAsLinksAndTheirTargetsStay) {
  TempDir dir;
  TempDir outside;
  write_file(outside.path() / "precious.epub", "keep me");
  fs::create_directories(outside.path() / "folder");
  write_file(outside.path() / "folder" / "inner.epub", "keep me too");
  // A stale job holding a link to a file outside, and a loose link named
  // like a staging file that points at a folder outside.
  fs::path job = dir.path() / "job-1";
  fs::create_directories(job);
  fs::create_symlink(outside.path() / "precious.epub", job / "link.epub");
  fs::create_symlink(outside.path() / "folder", job / "linked-folder");
  age(job, 3 * 3600);
  fs::create_symlink(outside.path() / "folder", dir.path() / "azw3-stage-7");
  write_file(dir.path() / ".tarnobooks-tmp-1-2-ab.partial", "temp");
  write_file(dir.path() / "other-file", "kept");
  fs::create_directories(dir.path() / "other-folder");
  comic_staging_folder_sweep(dir.path(), ImportBusy{"u", false}, kNow);
  EXPECT_FALSE(fs::exists(fs::symlink_status(job)));
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir.path() / "azw3-stage-7")));
  EXPECT_FALSE(fs::exists(dir.path() / ".tarnobooks-tmp-1-2-ab.partial"));
  EXPECT_TRUE(fs::exists(dir.path() / "other-file"));
  EXPECT_TRUE(fs::exists(dir.path() / "other-folder"));
  EXPECT_TRUE(fs::exists(outside.path() / "precious.epub"));
  EXPECT_TRUE(fs::exists(outside.path() / "folder" / "inner.epub"));
  // A staging folder that is gone ends the sweep quietly.
  comic_staging_folder_sweep(dir.path() / "gone", ImportBusy{}, kNow);
}

TEST(ImportBusyProbe, BusyWithoutAReadableUid) {
  Fixture f;
  ImportBusy none = import_busy_probe(f.app);
  EXPECT_FALSE(none.uid.has_value());
  EXPECT_FALSE(none.busy);

  f.open_library();
  ImportBusy idle = import_busy_probe(f.app);
  ASSERT_TRUE(idle.uid.has_value());
  EXPECT_FALSE(idle.busy);

  f.imports().with_waiting([](WaitingList& w) { w.paths.push_back("/somewhere/book.epub"); });
  EXPECT_TRUE(import_busy_probe(f.app).busy);
  f.imports().with_waiting([](WaitingList& w) { w.paths.clear(); });
  f.sql("DELETE FROM meta WHERE key = 'library_uid'");
  ImportBusy unreadable = import_busy_probe(f.app);
  EXPECT_FALSE(unreadable.uid.has_value());
  EXPECT_TRUE(unreadable.busy);
}

}  // namespace
}  // namespace tarno::app::library
