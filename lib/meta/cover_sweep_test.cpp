#include "meta/cover_sweep.h"

#include <fstream>
#include <map>
#include <set>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "base/test_folder.h"

namespace tarno::meta {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::system_clock;
using std::chrono::hours;

constexpr std::int64_t kDay = 86'400;
const Clock::time_point kNow = Clock::time_point{} + std::chrono::seconds{1'800'000'000};

std::string key_of(char c) { return std::string(64, c); }

using TempRoot = ::tarno::testing::TestFolder;

void set_age(const fs::path& path, std::chrono::seconds age) {
  const auto t = std::chrono::duration_cast<std::chrono::nanoseconds>((kNow - age).time_since_epoch()).count();
  timespec times[2];
  times[0].tv_sec = times[1].tv_sec = t / 1'000'000'000;
  times[0].tv_nsec = times[1].tv_nsec = t % 1'000'000'000;
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// Makes a file of `size` logical bytes (sparse: large sizes cost no disk).
void make_file(const fs::path& path, std::uint64_t size, std::chrono::seconds age, std::string_view content = {}) {
  fs::create_directories(path.parent_path());
  {
    std::ofstream out(path, std::ios::binary);
    out << content;
  }
  if (content.empty()) {
    ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(size)), 0);
  }
  set_age(path, age);
}

void make_marker(const fs::path& root, std::chrono::seconds age) { make_file(root / "libraries" / "since", 0, age); }

std::chrono::seconds days(std::int64_t n) { return std::chrono::seconds{n * kDay}; }

std::set<std::string> files_under(const fs::path& root) {
  std::set<std::string> out;
  for (const char* top : {"covers", "thumbs"}) {
    if (!fs::exists(root / top)) continue;
    for (const auto& e : fs::recursive_directory_iterator(root / top)) {
      if (e.is_regular_file()) out.insert(fs::relative(e.path(), root).string());
    }
  }
  return out;
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(CoverFileKey, AcceptsOnlyKeyNamesWithKnownExtensions) {
  const std::string hex = "0123456789abcdefABCDEF0123456789abcdef0123456789abcdef0123456789";
  struct Case {
    std::string name;
    std::string file;
    std::optional<std::string> key;
  };
  const std::vector<Case> cases = {
      {"jpg", hex + ".jpg", hex},
      {"png", hex + ".png", hex},
      {"gif", hex + ".gif", hex},
      {"webp", hex + ".webp", hex},
      {"upper case extension", hex + ".JPG", std::nullopt},
      {"63 digits", hex.substr(1) + ".jpg", std::nullopt},
      {"65 digits", "a" + hex + ".jpg", std::nullopt},
      {"not hexadecimal", std::string(63, 'a') + "g.jpg", std::nullopt},
      {"two extensions", hex + ".jpg.png", std::nullopt},
      {"partial file", ".partial-" + hex + ".jpg", std::nullopt},
      {"no extension", hex, std::nullopt},
      {"unknown extension", hex + ".jpeg", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(cover_file_key(c.file), c.key);
  }
}

TEST(CoverCacheSweep, RefusesBadLibraryIdsWithoutTouchingAnything) {
  for (const std::string& id : {std::string(), std::string(65, 'a'), std::string("../x"), std::string("abcz")}) {
    SCOPED_TRACE(id);
    TempRoot root;
    EXPECT_FALSE(cover_cache_sweep(root.path(), id, {}, kNow).has_value());
    EXPECT_FALSE(fs::exists(root.path() / "libraries"));
  }
}

TEST(CoverCacheSweep, FirstSweepMakesMarkerAndListAndRemovesNothing) {
  TempRoot root;
  const std::string a = key_of('a');
  const std::string b = key_of('B');
  make_file(root.path() / "covers" / "aa" / (a + ".jpg"), 1000, days(400));
  make_file(root.path() / "thumbs" / "aa" / (a + ".jpg"), 200, days(400));
  make_file(root.path() / "covers" / "bb" / (key_of('b') + ".png"), 50, days(400));

  const auto report = cover_cache_sweep(root.path(), "1f", {b, "not a key", a, a.substr(1)}, kNow);
  ASSERT_TRUE(report.has_value());
  EXPECT_EQ(report->removed_files, 0u);
  EXPECT_EQ(report->removed_bytes, 0u);
  EXPECT_EQ(report->remaining_bytes, 1250u);
  EXPECT_TRUE(fs::is_regular_file(root.path() / "libraries" / "since"));
  EXPECT_EQ(read_text(root.path() / "libraries" / "1f.txt"), b + "\n" + a + "\n");

  ASSERT_TRUE(cover_cache_sweep(root.path(), "2e", {}, kNow).has_value());
  EXPECT_EQ(read_text(root.path() / "libraries" / "2e.txt"), "\n");
}

struct SweepCase {
  std::string name;
  std::int64_t marker_age_days;
  std::vector<std::string> own_keys;
  std::map<std::string, std::pair<std::string, std::int64_t>> other_lists;  // name -> (content, age in days)
  std::vector<std::pair<std::string, std::int64_t>> files;                  // path -> age in hours
  std::set<std::string> expect_removed;
  std::uint64_t expect_remaining;
  bool expect_diagnostic = false;
};

TEST(CoverCacheSweep, RemovesWhatNoRecentListProtects) {
  const std::string a = key_of('a');
  const std::string b = key_of('b');
  const std::string upper_c = key_of('C');
  const std::string c = key_of('c');
  auto cover = [](const std::string& key, const char* ext = ".jpg") { return "covers/xx/" + key + ext; };
  auto thumb = [](const std::string& key) { return "thumbs/xx/" + key + ".jpg"; };
  // Every key file below is 100 bytes.
  const std::vector<SweepCase> cases = {
      {"unreferenced 2 days old is kept while the marker is young",
       10,
       {a},
       {},
       {{cover(a), 48}, {cover(b), 48}, {thumb(b), 48}},
       {},
       300},
      {"unreferenced 2 days old is removed once the marker is 180 days old",
       181,
       {a},
       {},
       {{cover(a), 48}, {cover(b), 48}, {thumb(b), 48}},
       {cover(b), thumb(b)},
       100},
      {"unreferenced 181 days old is removed even with a young marker",
       10,
       {},
       {},
       {{cover(b), 181 * 24}},
       {cover(b)},
       0},
      {"stale partial files go, fresh ones stay, neither is counted",
       10,
       {},
       {},
       {{"covers/xx/.partial-1-2", 25}, {"thumbs/yy/.partial-3-4", 12}},
       {"covers/xx/.partial-1-2"},
       0},
      {"odd names are neither removed nor counted",
       400,
       {},
       {},
       {{cover(a.substr(1)), 1000}, {cover(a, ".JPG"), 1000}},
       {},
       0},
      {"an upper-case listed key protects a lower-case file", 400, {upper_c}, {}, {{cover(c), 1000}}, {}, 100},
      {"a lower-case listed key protects an upper-case file name",
       400,
       {},
       {{"7.txt", {c + "\n", 1}}},
       {{cover(upper_c), 1000}},
       {},
       100},
      {"a list 181 days old is deleted and protects nothing",
       400,
       {},
       {{"7.txt", {b + "\n", 181}}},
       {{cover(b), 1000}},
       {cover(b)},
       0},
      {"a list 179 days old is read, its lines trimmed",
       400,
       {},
       {{"7.txt", {"  " + b + " \r\n\n", 179}}},
       {{cover(b), 1000}},
       {},
       100},
      {"a list that is not UTF-8 still protects its key lines",
       400,
       {},
       {{"7.txt", {std::string("\xff\xfe junk\n") + b + "\n", 1}}},
       {{cover(b), 1000}, {cover(c), 1000}},
       {cover(c)},
       100,
       true},
  };
  for (const SweepCase& k : cases) {
    SCOPED_TRACE(k.name);
    TempRoot root;
    make_marker(root.path(), days(k.marker_age_days));
    for (const auto& [name, list] : k.other_lists) {
      make_file(root.path() / "libraries" / name, 0, days(list.second), list.first);
    }
    for (const auto& [path, age_hours] : k.files) make_file(root.path() / path, 100, hours(age_hours));
    std::vector<std::string> lines;
    const auto report = cover_cache_sweep(root.path(), "abc", k.own_keys, kNow,
                                          [&](const std::string& line) { lines.push_back(line); });
    ASSERT_TRUE(report.has_value());
    std::set<std::string> removed;
    const std::set<std::string> left = files_under(root.path());
    for (const auto& [path, age] : k.files) {
      if (!left.contains(path)) removed.insert(path);
    }
    EXPECT_EQ(removed, k.expect_removed);
    EXPECT_EQ(report->removed_files, k.expect_removed.size());
    EXPECT_EQ(report->removed_bytes, 100 * k.expect_removed.size());
    EXPECT_EQ(report->remaining_bytes, k.expect_remaining);
    EXPECT_EQ(!lines.empty(), k.expect_diagnostic);
    for (const auto& [name, list] : k.other_lists) {
      EXPECT_EQ(fs::exists(root.path() / "libraries" / name), list.second < 180) << name;
    }
  }
}

TEST(CoverCacheSweep, UnreadableListIsSkippedAndProtectsEverything) {
  TempRoot root;
  make_marker(root.path(), days(400));
  fs::create_directories(root.path() / "libraries" / "9.txt");  // a folder: cannot be read as a list
  const std::string b = key_of('b');
  make_file(root.path() / "covers" / "bb" / (b + ".jpg"), 700, days(300));
  make_file(root.path() / "covers" / "bb" / ".partial-7-1", 5, days(3));
  std::vector<std::string> lines;
  const auto report =
      cover_cache_sweep(root.path(), "abc", {}, kNow, [&](const std::string& line) { lines.push_back(line); });
  ASSERT_TRUE(report.has_value());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("9.txt"), std::string::npos) << lines[0];
  EXPECT_TRUE(fs::exists(root.path() / "covers" / "bb" / (b + ".jpg")));
  EXPECT_FALSE(fs::exists(root.path() / "covers" / "bb" / ".partial-7-1"));
  EXPECT_EQ(report->removed_files, 1u);
  EXPECT_EQ(report->removed_bytes, 5u);
  EXPECT_EQ(report->remaining_bytes, 700u);
  EXPECT_EQ(read_text(root.path() / "libraries" / "abc.txt"), "\n");
}

TEST(CoverCacheSweep, EvictsOldestUnreferencedGroupsAboveTheCap) {
  constexpr std::uint64_t kMiB = 1024 * 1024;
  TempRoot root;
  make_marker(root.path(), days(1));
  // Six young unreferenced groups of 256 MiB (1.5 GiB); the oldest has its
  // size split between a cover and its thumbnail, which go together.
  const std::vector<char> keys = {'1', '2', '3', '4', '5', '6'};
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const std::string key = key_of(keys[i]);
    const auto age = hours(100 - static_cast<std::int64_t>(i));
    if (i == 0) {
      make_file(root.path() / "covers" / "k1" / (key + ".jpg"), 200 * kMiB, age);
      make_file(root.path() / "thumbs" / "k1" / (key + ".jpg"), 56 * kMiB, hours(1));
    } else {
      make_file(root.path() / "covers" / "k" / (key + ".png"), 256 * kMiB, age);
    }
  }
  const auto report = cover_cache_sweep(root.path(), "abc", {}, kNow);
  ASSERT_TRUE(report.has_value());
  EXPECT_EQ(report->removed_files, 4u);
  EXPECT_EQ(report->removed_bytes, 3 * 256 * kMiB);
  EXPECT_EQ(report->remaining_bytes, 3 * 256 * kMiB);
  EXPECT_LE(report->remaining_bytes, 966'367'638u);
  const std::set<std::string> left = files_under(root.path());
  EXPECT_EQ(left, (std::set<std::string>{"covers/k/" + key_of('4') + ".png", "covers/k/" + key_of('5') + ".png",
                                         "covers/k/" + key_of('6') + ".png"}));
}

TEST(CoverCacheSweep, ReferencedFilesAreNeverEvicted) {
  constexpr std::uint64_t kGiB = 1024 * 1024 * 1024;
  TempRoot root;
  make_file(root.path() / "covers" / "a" / (key_of('a') + ".jpg"), kGiB, days(500));
  make_file(root.path() / "covers" / "b" / (key_of('b') + ".jpg"), kGiB, days(500));
  const auto report = cover_cache_sweep(root.path(), "abc", {key_of('a'), key_of('b')}, kNow);
  ASSERT_TRUE(report.has_value());
  EXPECT_EQ(report->removed_files, 0u);
  EXPECT_EQ(report->remaining_bytes, 2 * kGiB);
}

TEST(CoverCacheSweep, GivesNothingWhenTheMarkerOrListCannotBeMade) {
  {
    TempRoot root;
    fs::create_directories(root.path() / "libraries" / "since");  // a folder holds the marker's name
    EXPECT_FALSE(cover_cache_sweep(root.path(), "abc", {}, kNow).has_value());
  }
  {
    TempRoot root;
    fs::create_directories(root.path() / "libraries" / "abc.txt" / "x");  // the own list cannot replace a folder
    make_file(root.path() / "covers" / "b" / (key_of('b') + ".jpg"), 10, days(500));
    EXPECT_FALSE(cover_cache_sweep(root.path(), "abc", {}, kNow).has_value());
    EXPECT_TRUE(fs::exists(root.path() / "covers" / "b" / (key_of('b') + ".jpg")));
  }
  {
    TempRoot root;
    make_file(root.path() / "file", 1, days(1));  // the root is a file
    EXPECT_FALSE(cover_cache_sweep(root.path() / "file", "abc", {}, kNow).has_value());
  }
}

}  // namespace
}  // namespace tarno::meta
