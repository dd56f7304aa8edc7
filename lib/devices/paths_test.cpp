#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>

#include "devices/nocase_path.h"
#include "devices/path_check.h"
#include "devices/test_support.h"

namespace tarno::devices {
namespace {
namespace fs = std::filesystem;

TEST(PathCheck, OutsideFoldersNamesAndStagedPaths) {
  struct Case {
    std::string text;
    bool relative;
    bool name;
    bool staged;
  };
  const std::vector<Case> cases = {
      {"", true, false, false},
      {"Books", true, true, false},
      {"Books/Tarno", true, false, false},
      {"kepub.epub", true, true, false},
      {"/etc", false, false, true},
      {"..", false, false, false},
      {".", false, false, false},
      {"a/../b", false, false, false},
      {"a/..", false, false, false},
      {"a\\b", false, false, false},
      {std::string("a\0b", 3), false, false, false},
      {"/lib/.import/readers/x.epub", false, false, true},
      {"/lib/.import/readers/../../x", false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(relative_path_ok(c.text), c.relative);
    EXPECT_EQ(pattern_ok(c.text), c.relative);
    EXPECT_EQ(name_ok(c.text), c.name);
    EXPECT_EQ(staged_path_ok(c.text), c.staged);
  }
  fs::path staging = "/lib/.import/readers";
  EXPECT_TRUE(staged_path_inside(staging, "/lib/.import/readers/a/x.epub"));
  EXPECT_FALSE(staged_path_inside(staging, "/lib/.import/readers"));
  EXPECT_FALSE(staged_path_inside(staging, "/lib/.import/readersX/x.epub"));
  EXPECT_FALSE(staged_path_inside(staging, "/lib/.import/x.epub"));
  EXPECT_FALSE(staged_path_inside(staging, "/lib/.import/readers/../x.epub"));
  EXPECT_TRUE(staged_path_inside("/lib/.import/readers/", "/lib/.import/readers/x.epub"));
}

void touch(const fs::path& p) { std::ofstream(p) << "x"; }

TEST(NocasePath, PocketBookLayout) {
  struct Case {
    std::string name;
    void (*make)(const fs::path&);
    bool present;
  };
  const std::vector<Case> cases = {
      {"SYSTEM/Explorer-3", [](const fs::path& r) { fs::create_directories(r / "SYSTEM/Explorer-3"); }, true},
      {"system/explorer-2", [](const fs::path& r) { fs::create_directories(r / "system/explorer-2"); }, true},
      {"system/config/BOOKS.DB file",
       [](const fs::path& r) {
         fs::create_directories(r / "system/config");
         touch(r / "system/config/BOOKS.DB");
       },
       true},
      {"books.db is a folder", [](const fs::path& r) { fs::create_directories(r / "system/config/books.db"); }, false},
      {"explorer-3 is a file",
       [](const fs::path& r) {
         fs::create_directories(r / "system");
         touch(r / "system/explorer-3");
       },
       false},
      {"system is a link",
       [](const fs::path& r) {
         fs::create_directories(r / "real/explorer-3");
         fs::create_directory_symlink(r / "real", r / "system");
       },
       false},
      {"nothing", [](const fs::path&) {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir root;
    c.make(root.path());
    EXPECT_EQ(pocketbook_layout_present(root.path()), c.present);
  }
  EXPECT_FALSE(pocketbook_layout_present("/nonexistent/tb-devices-root"));
}

TEST(NocasePath, ExactSpellingFirstThenAsciiCaseIgnored) {
  testing::TempDir root;
  fs::create_directories(root / "Books");
  fs::create_directories(root / "books");
  EXPECT_EQ(device_entry_find_nocase(root.path(), "books").path, root / "books");
  auto upper = device_entry_find_nocase(root.path(), "BOOKS");
  ASSERT_EQ(upper.outcome, Lookup::found);
  EXPECT_TRUE(upper.path == root / "Books" || upper.path == root / "books");

  fs::create_directories(root / "Émile");
  EXPECT_EQ(device_entry_find_nocase(root.path(), "émile").outcome, Lookup::not_found);  // only ASCII folds
  EXPECT_EQ(device_entry_find_nocase(root.path(), "ÉMILE").path, root / "Émile");

  fs::create_directory_symlink(root / "Books", root / "Link");
  EXPECT_EQ(device_entry_find_nocase(root.path(), "Link").outcome, Lookup::not_found);
  EXPECT_EQ(device_entry_find_nocase(root.path(), "link").outcome, Lookup::not_found);

  touch(root / "Books/Note.TXT");
  auto file = device_file_resolve(root.path(), {"BOOKS"}, "note.txt");
  ASSERT_EQ(file.outcome, Lookup::found);
  EXPECT_EQ(file.path.filename(), "Note.TXT");
  EXPECT_EQ(device_dirs_resolve(root.path(), {"books", "note.txt"}).outcome, Lookup::not_found);  // not a folder
  EXPECT_EQ(device_dirs_resolve(root / "missing", {"x"}).outcome, Lookup::not_found);
}

TEST(NocasePath, ScanStopsAfterTenThousandEntries) {
  testing::TempDir root;
  for (std::size_t i = 0; i < kNocaseScanLimit + 5; ++i) touch(root / ("f" + std::to_string(i)));
  // The listing order is the file system's: find out where the target lands.
  std::size_t position = 0, target = 0;
  std::string late;
  for (const auto& e : fs::directory_iterator(root.path())) {
    ++position;
    if (position > kNocaseScanLimit) {
      late = e.path().filename().string();
      target = position;
      break;
    }
  }
  ASSERT_GT(target, kNocaseScanLimit);
  std::string upper = late;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(device_entry_find_nocase(root.path(), upper).outcome, Lookup::not_found);
  EXPECT_EQ(device_entry_find_nocase(root.path(), late).outcome, Lookup::found);  // exact spelling needs no scan
}

TEST(NocasePath, UnlistableFolderFails) {
  if (::geteuid() == 0) GTEST_SKIP() << "root lists every folder";
  testing::TempDir root;
  fs::create_directories(root / "closed");
  fs::permissions(root / "closed", fs::perms::none);
  EXPECT_EQ(device_entry_find_nocase(root / "closed", "x").outcome, Lookup::failed);
  fs::permissions(root / "closed", fs::perms::owner_all);
}

}  // namespace
}  // namespace tarno::devices
