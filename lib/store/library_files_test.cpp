#include "store/library_files.h"

#include <gtest/gtest.h>

#include "schema/schema.h"
#include "schema/schema_test_functions.h"
#include "store/test_folder.h"

namespace tarno::store {
using namespace ::tarno::schema;
}  // namespace tarno::store

namespace tarno::store {
namespace {

TEST(LibraryFiles, ClutterAndWalkSkips) {
  struct Case {
    const char* name;
    bool junk;
    bool skipped;
  };
  const Case cases[] = {
      {".DS_Store", true, true},
      {".ds_store", false, true},
      {"THUMBS.DB", true, true},
      {"Desktop.INI", true, true},
      {"._", true, true},
      {"._x", true, true},
      {".localized", true, true},
      {".localized2", false, true},
      {"_x", false, false},
      {"~$report.docx", false, true},
      {"~", false, false},
      {".hidden", false, true},
      {"system volume information", false, true},
      {"$RECYCLE.BIN", false, true},
      {"$recycle.bin2", false, false},
      {"book.epub", false, false},
      {"", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(junk_file_name(c.name), c.junk);
    EXPECT_EQ(walk_skips_name(c.name), c.skipped);
  }
}

TEST(LibraryFiles, HandedListLines) {
  const std::map<std::string, HandedFile> handed = {
      {"a/b.epub", {12, 3400}}, {"bad\tname.epub", {1, 1}}, {"line\nfeed.pdf", {1, 1}}, {"c.pdf", {0, -5}}};
  EXPECT_EQ(handed_list_lines(handed), (std::vector<std::string>{"12\t3400\ta/b.epub\n", "0\t-5\tc.pdf\n"}));
}

TEST(LibraryFiles, PathLiesWithin) {
  testing::TestFolder folder;
  std::filesystem::create_directories(folder / "a/b");
  std::filesystem::create_directories(folder / "A/B");
  std::filesystem::create_directory_symlink(folder / "a/b", folder / "link");
  const auto p = [&](const char* relative) { return folder.path() / relative; };
  struct Case {
    const char* name;
    std::filesystem::path first;
    std::filesystem::path second;
    bool within;
  };
  const Case cases[] = {
      {"child", p("a/b"), p("a/b/c"), true},
      {"same", p("a/b"), p("a/b"), true},
      {"sibling with common prefix", p("a/b"), p("a/bc"), false},
      {"letter case differs", p("A/B"), p("a/b"), false},
      {"not yet existing inside", p("a/b/new/x"), p("a/b"), true},
      {"through a link", p("link/x"), p("a/b"), true},
      {"dot dot resolved", p("a/b/../b/c"), p("a/b"), true},
      {"unrelated", p("a"), p("A"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(path_lies_within(c.first, c.second), c.within);
    EXPECT_EQ(path_lies_within(c.second, c.first), c.within);
  }
}

TEST(LibraryFiles, FileBookIdRead) {
  auto db = sql::Database::open(":memory:");
  ASSERT_TRUE(db.has_value());
  testing::register_key_functions(db->get());
  ASSERT_TRUE(create_library_schema(*db).has_value());
  ASSERT_TRUE(db->exec("INSERT INTO books(id, uid, title, added_at, modified_at) VALUES (7, 'u', 'T', 't', 't');"
                       "INSERT INTO files(id, uid, book_id, format, path, path_key, stem_key, size, mtime_ms, sha256,"
                       " added_at) VALUES (3, 'f', 7, 'epub', 'a', 'a', 'a', 1, 1, 'x', 't');")
                  .has_value());
  EXPECT_EQ(file_book_id_read(*db, 3), 7);
  auto missing = file_book_id_read(*db, 4);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().code(), "library.book_not_found");
}

TEST(LibraryFiles, TidyExpandedName) {
  struct Case {
    const char* input;
    const char* expected;
  };
  const Case cases[] = {
      {"Alpha - () - Beta Gamma", "Alpha - Beta Gamma"},
      {"[ ] Alpha \u2014 \u2014 Part One -", "Alpha \u2014 Part One"},
      {"  ..  ", ""},
      {"( ) x", "x"},
      {"x ( y )", "x ( y )"},
      {"_Title_, ", "Title"},
      {"A\u00A0\u00A0-\u2003B", "A - B"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(tidy_expanded_name(c.input), c.expected);
  }
}

}  // namespace
}  // namespace tarno::store
