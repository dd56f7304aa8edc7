#include "query/dismissed.h"

#include <gtest/gtest.h>

#include "records/book_record_test_support.h"

namespace tarno::query {
using namespace ::tarno::book;
using namespace ::tarno::store;
using namespace ::tarno::records;
using namespace ::tarno::opening;
}  // namespace tarno::query

namespace tarno::query {
namespace {

using testing::LibraryFixture;
using Pairs = std::vector<std::pair<std::int64_t, std::int64_t>>;

Pairs stored_pairs(LibraryFixture& fixture) {
  Pairs out;
  auto st = fixture.db().prepare("SELECT book_a, book_b FROM not_duplicates ORDER BY book_a, book_b");
  while (*st->step()) out.emplace_back(st->column_int(0), st->column_int(1));
  return out;
}

class DismissedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int i = 0; i < 8; ++i) ids.push_back(fixture.add_book(fmt::format("B{}", i)));
  }
  LibraryFixture fixture;
  UndoHistory history;
  std::vector<std::int64_t> ids;
};

TEST_F(DismissedTest, DismissValidatesAndRecordsAddedPairsOnly) {
  const auto b3 = ids[3], b5 = ids[5], b7 = ids[7];
  struct Case {
    std::string name;
    std::vector<std::int64_t> input;
    std::string error;  // empty: accepted
    Pairs added;        // pairs in the undo entry
    Pairs stored;       // all pairs afterwards
  };
  std::vector<std::int64_t> too_many;
  for (int i = 0; i < 501; ++i) too_many.push_back(i + 1);
  const std::vector<Case> cases = {
      {"one id", {b3}, "library.invalid: 2 to 500 books", {}, {}},
      {"same id twice", {b3, b3}, "library.invalid: 2 to 500 books", {}, {}},
      {"empty", {}, "library.invalid: 2 to 500 books", {}, {}},
      {"501 ids", too_many, "library.invalid: 2 to 500 books", {}, {}},
      {"sorted, repeats dropped", {b7, b3, b7}, "", {{b3, b7}}, {{b3, b7}}},
      {"only new pairs recorded; unknown id skipped",
       {b5, b3, b7, 99999},
       "",
       {{b3, b5}, {b5, b7}},
       {{b3, b5}, {b3, b7}, {b5, b7}}},
      {"all known: no entry", {b3, b5, b7}, "", {}, {{b3, b5}, {b3, b7}, {b5, b7}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t entries = history.undo.size();
    fixture.library().archive_needs_writing = false;
    auto got = not_duplicates_dismiss(fixture.library(), history, c.input);
    if (!c.error.empty()) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().display(), c.error);
    } else {
      ASSERT_TRUE(got) << got.error().display();
      EXPECT_TRUE(got->changed.empty());
      EXPECT_EQ(got->command.has_value(), !c.added.empty());
      EXPECT_EQ(fixture.library().archive_needs_writing, !c.added.empty());
    }
    EXPECT_EQ(history.undo.size(), entries + (c.added.empty() ? 0 : 1));
    if (!c.added.empty()) {
      const UndoEntry& entry = history.undo.back();
      EXPECT_EQ(entry.action, UndoAction::not_duplicates);
      EXPECT_TRUE(entry.books.empty());
      ASSERT_EQ(entry.steps.size(), 1u);
      EXPECT_EQ(std::get<undo_step::NotDuplicatesAdded>(entry.steps[0]).pairs, c.added);
    }
    EXPECT_EQ(stored_pairs(fixture), c.stored);
  }
}

TEST_F(DismissedTest, FiveHundredIdsAccepted) {
  std::vector<std::int64_t> many = ids;
  for (int i = 0; many.size() < 500; ++i) many.push_back(100000 + i);
  auto got = not_duplicates_dismiss(fixture.library(), history, many);
  ASSERT_TRUE(got) << got.error().display();
  EXPECT_EQ(stored_pairs(fixture).size(), 28u);  // the 8 real books only
}

TEST_F(DismissedTest, GroupsRestoreAndCascade) {
  ASSERT_TRUE(not_duplicates_dismiss(fixture.library(), history, {ids[0], ids[1], ids[2]}));
  ASSERT_TRUE(not_duplicates_dismiss(fixture.library(), history, {ids[5], ids[4]}));
  fixture.exec(fmt::format("UPDATE books SET trashed_at = '2024-01-02T00:00:00.000Z' WHERE id = {}", ids[4]));

  auto groups = dismissed_groups_list(fixture.library(), BookKind::book);
  ASSERT_TRUE(groups) << groups.error().display();
  ASSERT_EQ(groups->size(), 2u);
  EXPECT_EQ((*groups)[0].books.size(), 3u);
  EXPECT_EQ((*groups)[0].reason, DuplicateReason::title_author);
  EXPECT_EQ((*groups)[1].books.size(), 2u);  // trashed books stay listed
  EXPECT_TRUE(dismissed_groups_list(fixture.library(), BookKind::comic).value().empty());

  ASSERT_TRUE(not_duplicates_restore(fixture.library(), {ids[0]}));
  EXPECT_EQ(stored_pairs(fixture).size(), 4u);
  ASSERT_TRUE(not_duplicates_restore(fixture.library(), {ids[2], ids[0], ids[1]}));
  EXPECT_EQ(stored_pairs(fixture), (Pairs{{ids[4], ids[5]}}));

  fixture.exec(fmt::format("DELETE FROM books WHERE id = {}", ids[5]));
  EXPECT_TRUE(stored_pairs(fixture).empty());

  library_set_read_only(fixture.library(), "test");
  EXPECT_EQ(not_duplicates_restore(fixture.library(), {ids[0]}).error().kind, LibraryErrorKind::read_only);
  EXPECT_EQ(not_duplicates_dismiss(fixture.library(), history, {}).error().kind, LibraryErrorKind::read_only);
}

}  // namespace
}  // namespace tarno::query
