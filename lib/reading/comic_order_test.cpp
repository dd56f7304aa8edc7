#include "reading/comic_order.h"

#include <gtest/gtest.h>

#include "records/book_record_test_support.h"

namespace tarno::reading {
namespace {

using testing::LibraryFixture;

class ComicOrder : public ::testing::Test {
 protected:
  LibraryFixture lib;
  std::int64_t comic_a = comic("A");
  std::int64_t comic_b = comic("B");
  std::int64_t novel = lib.add_book("N");
  void SetUp() override { lib.library().archive_needs_writing = false; }

  std::int64_t comic(const char* title) {
    const std::int64_t id = lib.add_book(title);
    lib.exec(fmt::format("UPDATE books SET kind = 'comic', revision = 5 WHERE id = {}", id));
    return id;
  }
  std::int64_t rtl(std::int64_t id) {
    return lib.scalar(fmt::format("SELECT coalesce(comic_rtl, -1) FROM books WHERE id = {}", id));
  }
  std::int64_t revision(std::int64_t id) {
    return lib.scalar(fmt::format("SELECT revision FROM books WHERE id = {}", id));
  }
};

TEST_F(ComicOrder, RepeatsWrittenOnceAndSameDirectionStillBumps) {
  auto first = book_comic_rtl_set(lib.library(), {comic_a, comic_a, comic_b, comic_a}, true);
  ASSERT_TRUE(first.has_value()) << first.error().display();
  using Pairs = std::vector<std::pair<std::int64_t, std::int64_t>>;
  EXPECT_EQ(*first, (Pairs{{comic_a, 6}, {comic_b, 6}}));
  EXPECT_EQ(rtl(comic_a), 1);
  EXPECT_NE(lib.text(fmt::format("SELECT modified_at FROM books WHERE id = {}", comic_a)), "2024-01-01T00:00:00.000Z");
  EXPECT_TRUE(lib.library().archive_needs_writing);
  auto again = book_comic_rtl_set(lib.library(), {comic_a}, true);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(*again, (Pairs{{comic_a, 7}}));
  auto back = book_comic_rtl_set(lib.library(), {comic_b}, false);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(rtl(comic_b), 0);
}

TEST_F(ComicOrder, RefusalsChangeNothing) {
  struct Case {
    const char* name;
    std::vector<std::int64_t> ids;
    const char* error;
  };
  const std::vector<Case> cases = {
      {"a book that is not a comic", {comic_a, comic_b, novel}, "library.invalid: not a comic"},
      {"an unknown id", {comic_a, 999}, "library.book_not_found"},
      {"too many ids", std::vector<std::int64_t>(kMaxComicIds + 1, comic_a), "library.invalid: too many books"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = book_comic_rtl_set(lib.library(), c.ids, true);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().display(), c.error);
    EXPECT_EQ(rtl(comic_a), -1);
    EXPECT_EQ(revision(comic_a), 5);
    EXPECT_EQ(rtl(comic_b), -1);
  }
  EXPECT_FALSE(lib.library().archive_needs_writing);
  auto empty = book_comic_rtl_set(lib.library(), {}, true);
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());
  auto full = book_comic_rtl_set(lib.library(), std::vector<std::int64_t>(kMaxComicIds, comic_a), true);
  ASSERT_TRUE(full.has_value());
  EXPECT_EQ(full->size(), 1u);
}

TEST_F(ComicOrder, ReadOnlyLibraryIsRefused) {
  lib.library().read_only = store::ReadOnlyState::requested;
  auto r = book_comic_rtl_set(lib.library(), {comic_a}, true);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().display(), "library.read_only");
  EXPECT_EQ(rtl(comic_a), -1);
}

TEST_F(ComicOrder, SortPositionRead) {
  lib.exec(fmt::format("UPDATE books SET sort_pos = NULL WHERE id = {}", comic_a));
  lib.exec(fmt::format("UPDATE books SET sort_pos = 2048 WHERE id = {}", comic_b));
  lib.exec(fmt::format("UPDATE books SET sort_pos = 'x' WHERE id = {}", novel));
  sql::Database& db = lib.db();
  EXPECT_TRUE(std::holds_alternative<NoSuchBook>(book_sort_pos_read(db, 999).value()));
  EXPECT_TRUE(std::holds_alternative<NoSortPos>(book_sort_pos_read(db, comic_a).value()));
  EXPECT_EQ(std::get<double>(book_sort_pos_read(db, comic_b).value()), 2048.0);
  EXPECT_FALSE(book_sort_pos_read(db, novel).has_value());
  EXPECT_EQ(book_sort_pos_or_none(db, comic_b), 2048.0);
  for (std::int64_t id : {std::int64_t{999}, comic_a, novel}) EXPECT_FALSE(book_sort_pos_or_none(db, id)) << id;
}

TEST(SortPositions, Generators) {
  using V = std::vector<double>;
  EXPECT_EQ(sort_positions_after(10, 3), (V{1034, 2058, 3082}));
  EXPECT_EQ(sort_positions_before(1024, 2), (V{-1024, 0}));
  EXPECT_TRUE(sort_positions_before(1024, 0).empty());
  const V between = sort_positions_between(1024, 1024.0 / 3, 2);
  ASSERT_EQ(between.size(), 2u);
  EXPECT_NEAR(between[0], 1365.33, 0.01);
  EXPECT_NEAR(between[1], 1706.67, 0.01);
}

TEST_F(ComicOrder, CollectionsWithBooks) {
  lib.exec(
      "INSERT INTO collections(id, uid, name, kind, created_at) VALUES (7, 'u7', 'Later', 'manual', 'T'), "
      "(3, 'u3', 'Empty', 'manual', 'T'), (5, 'u5', 'Smart', 'smart', 'T')");
  lib.exec(fmt::format("INSERT INTO collection_books(collection_id, book_id) VALUES (7, {}), (7, {}), (5, {})", novel,
                       comic_a, comic_b));
  lib.exec(fmt::format("UPDATE books SET trashed_at = 't' WHERE id = {}", novel));
  auto rows = collections_with_books_read(lib.db());
  ASSERT_TRUE(rows.has_value()) << rows.error().display();
  const std::vector<CollectionWithBooks> expected = {
      {3, "Empty", {}}, {5, "Smart", {comic_b}}, {7, "Later", {comic_a, novel}}};
  EXPECT_EQ(*rows, expected);
}

}  // namespace
}  // namespace tarno::reading
