#include "store/trash_files.h"

#include <gtest/gtest.h>

#include "store/test_folder.h"

namespace tarno::store {
namespace {

namespace fs = std::filesystem;
using testing::TestFolder;
using testing::write_text;

TEST(LibraryFilePathCheck, RefusesEscapes) {
  TestFolder dir;
  const fs::path root = dir / "lib";
  write_text(root / "A" / "book.epub", "x");
  write_text(root / ".tarnobooks" / "covers" / "ab" / "c.jpg", "x");
  write_text(dir / "outside" / "secret.epub", "x");
  fs::create_directory_symlink(dir / "outside", root / "Linked");
  fs::create_directories(root / "A" / "Folder");
  struct Case {
    const char* relative;
    const char* error;  // nullptr: accepted
    bool found;
  };
  const Case cases[] = {
      {"A/book.epub", nullptr, true},
      {"A/none.epub", nullptr, false},
      {"Gone/none.epub", nullptr, false},
      {"", "not a library path", false},
      {"/etc/passwd", "not a library path", false},
      {"A/../../outside/secret.epub", "not a library path", false},
      {"./A/book.epub", "not a library path", false},
      {"A//book.epub", "not a library path", false},
      {"A/book.epub/", "not a library path", false},
      {"A:/book.epub", "not a library path", false},
      {"A\\book.epub", "not a library path", false},
      {".tarnobooks/covers/ab/c.jpg", "not a library path", false},
      {"A/.tarnobooks/x", "not a library path", false},
      {"Linked/secret.epub", "outside the library", false},
      {"A/Folder", "a folder", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.relative);
    auto r = library_file_path_check(root, c.relative);
    if (c.error) {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().code(), "library.invalid");
      EXPECT_EQ(r.error().detail, c.error);
      continue;
    }
    ASSERT_TRUE(r.has_value()) << r.error().display();
    EXPECT_EQ(r->has_value(), c.found);
  }
}

TEST(LibraryFileRemove, RemovesLinksNotTargets) {
  TestFolder dir;
  const fs::path root = dir / "lib";
  write_text(root / "A" / "book.epub", "x");
  write_text(dir / "target.epub", "keep");
  fs::create_symlink(dir / "target.epub", root / "A" / "link.epub");
  EXPECT_EQ(library_file_remove(root, "A/link.epub"), true);
  EXPECT_TRUE(fs::exists(dir / "target.epub"));
  EXPECT_EQ(library_file_remove(root, "A/book.epub"), true);
  EXPECT_FALSE(fs::exists(root / "A" / "book.epub"));
  EXPECT_EQ(library_file_remove(root, "A/book.epub"), false);
  EXPECT_EQ(library_file_remove(root, "Gone/x.epub"), false);
  EXPECT_FALSE(library_file_remove(root, "A").has_value());
  EXPECT_TRUE(fs::exists(root / "A"));
}

}  // namespace
}  // namespace tarno::store
