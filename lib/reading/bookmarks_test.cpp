#include "reading/bookmarks.h"

#include <gtest/gtest.h>

#include "records/book_record_test_support.h"

namespace tarno::reading {
namespace {

using testing::LibraryFixture;

TEST(Bookmarks, OrderPresenceAndFirstKept) {
  LibraryFixture lib;
  const auto book = lib.add_book("B");
  const auto file = lib.add_file(book, "b.epub");
  const auto other = lib.add_file(book, "b.pdf", "pdf");
  EXPECT_EQ(bookmark_presence_read(lib.db(), file, "L")->count, 0);
  ASSERT_TRUE(bookmark_add(lib.db(), file, {"half", 0.5, "x", "2024-01-01T00:00:00.000Z"}));
  ASSERT_TRUE(bookmark_add(lib.db(), file, {"fifth", 0.2, "y", "2024-01-01T00:00:00.000Z"}));
  ASSERT_TRUE(bookmark_add(lib.db(), file, {"half", 0.9, "changed", "2025-01-01T00:00:00.000Z"}));
  lib.exec(fmt::format("INSERT INTO bookmarks(file_id, locator, fraction, created_at) VALUES ({}, 'none', NULL, 't')",
                       file));
  auto presence = bookmark_presence_read(lib.db(), file, "half");
  ASSERT_TRUE(presence.has_value());
  EXPECT_EQ(presence->count, 3);
  EXPECT_TRUE(presence->exists);
  EXPECT_FALSE(bookmark_presence_read(lib.db(), file, "elsewhere")->exists);
  auto list = bookmarks_read(lib.db(), file);
  ASSERT_TRUE(list.has_value());
  ASSERT_EQ(list->size(), 3u);
  EXPECT_EQ((*list)[0].locator, "none");
  EXPECT_EQ((*list)[0].fraction, 0.0);
  EXPECT_EQ((*list)[1].locator, "fifth");
  EXPECT_EQ((*list)[2], (Bookmark{"half", 0.5, "x", "2024-01-01T00:00:00.000Z"}));
  EXPECT_TRUE(bookmarks_read(lib.db(), other)->empty());
  ASSERT_TRUE(bookmark_remove(lib.db(), file, "fifth"));
  ASSERT_TRUE(bookmark_remove(lib.db(), file, "fifth"));
  EXPECT_EQ(bookmarks_read(lib.db(), file)->size(), 2u);
}

TEST(Bookmarks, ThousandPerFile) {
  LibraryFixture lib;
  const auto file = lib.add_file(lib.add_book("B"), "b.epub");
  lib.exec(
      fmt::format("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1000) "
                  "INSERT INTO bookmarks(file_id, locator, created_at) SELECT {}, 'L' || i, 't' FROM n",
                  file));
  EXPECT_TRUE(bookmark_add(lib.db(), file, {"L5", 0.1, "", "t"}).has_value());  // a known position is no new one
  auto refused = bookmark_add(lib.db(), file, {"new", 0.1, "", "t"});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().display(), "library.invalid: too many bookmarks");
  EXPECT_EQ(lib.scalar("SELECT count(*) FROM bookmarks"), 1000);
}

}  // namespace
}  // namespace tarno::reading
