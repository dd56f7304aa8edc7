#include "import/folder_scan.h"

#include <gtest/gtest.h>

#include "store/test_folder.h"

namespace tarno::import {
using namespace ::tarno::book;
using namespace ::tarno::store;
using namespace ::tarno::records;
using namespace ::tarno::opening;
}  // namespace tarno::import

namespace tarno::import {
namespace {

using testing::TestFolder;
using testing::write_text;

TEST(FolderScan, SkipRuleAndTitleFromName) {
  struct Case {
    const char* name;
    bool skipped;
  };
  const Case folders[] = {{".git", true},
                          {".tarnobooks", true},
                          {"system volume information", true},
                          {"$Recycle.Bin", true},
                          {"System Volume Information2", false},
                          {"$Recycle", false},
                          {"Books", false},
                          {"", false}};
  for (const Case& c : folders) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(folder_name_skipped(c.name), c.skipped);
  }
  struct TitleCase {
    const char* path;
    const char* title;
    BookKind kind;
  };
  const TitleCase titles[] = {{"Author/My Book.epub", "My Book", BookKind::book},
                              {"x/Story.kepub.epub", "Story", BookKind::book},
                              {"x/Strip.cbz", "Strip", BookKind::comic},
                              {"x/ .epub", " .epub", BookKind::book}};
  for (const TitleCase& c : titles) {
    SCOPED_TRACE(c.path);
    BookMeta meta = scanned_file_title_meta(c.path);
    EXPECT_EQ(meta.title, c.title);
    EXPECT_EQ(meta.kind, c.kind);
  }
}

TEST(FolderScan, WalksOnlyTheLibrarysOwnBookFiles) {
  TestFolder dir;
  write_text(dir / "Author" / "Title" / "book.epub", "x");
  write_text(dir / ".hidden" / "x.epub", "x");
  write_text(dir / "Calibre" / "metadata.db", "x");
  write_text(dir / "Calibre" / "A" / "b.epub", "x");
  write_text(dir / "Nested" / ".tarnobooks" / "library.sqlite", "x");
  write_text(dir / "Nested" / "c.epub", "x");
  write_text(dir / "metadata.db", "x");
  write_text(dir / (std::string("bad\xff") + ".epub"), "x");
  std::filesystem::create_directory_symlink(dir / "Author", dir / "Link");

  FolderWalk walk = library_folder_walk(dir.path());
  std::vector<std::string> paths;
  for (const WalkedFile& f : walk.files) paths.push_back(f.path);
  EXPECT_EQ(paths, (std::vector<std::string>{"Author/Title/book.epub", "metadata.db"}));
  EXPECT_GT(walk.files[0].mtime_ms, 0);
  EXPECT_EQ(walk.unreadable_names, std::vector<std::string>{"bad\xEF\xBF\xBD.epub"});

  std::vector<WalkedFile> files = {{".book.epub", 0}, {"notes.docx.bak", 0}, {"a/Book.FB2.ZIP", 0}, {"x.txt", 0}};
  auto it = files.cbegin();
  const WalkedFile* first = next_book_file(it, files.cend());
  ASSERT_TRUE(first);
  EXPECT_EQ(first->path, "a/Book.FB2.ZIP");
  const WalkedFile* second = next_book_file(it, files.cend());
  ASSERT_TRUE(second);
  EXPECT_EQ(second->path, "x.txt");
  EXPECT_EQ(next_book_file(it, files.cend()), nullptr);
}

TEST(FolderScan, CalibreLibraryThroughALink) {
  TestFolder dir;
  write_text(dir / "Calibre" / "metadata.db", "x");
  std::filesystem::create_directories(dir / "Calibre" / "Author");
  std::filesystem::create_directory_symlink(dir / "Calibre" / "Author", dir / "Link");
  EXPECT_TRUE(is_inside_calibre_library(dir / "Link"));
  EXPECT_TRUE(is_inside_calibre_library(dir / "Link" / "not-yet"));
  EXPECT_FALSE(is_inside_calibre_library(dir / "Elsewhere"));
}

}  // namespace
}  // namespace tarno::import
