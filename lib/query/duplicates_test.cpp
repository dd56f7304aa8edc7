#include "query/duplicates.h"

#include <gtest/gtest.h>

#include "records/book_record_test_support.h"
#include "query/dismissed.h"
#include "query/query_test_support.h"

namespace tarno::query {
using namespace ::tarno::book;
using namespace ::tarno::store;
using namespace ::tarno::schema;
using namespace ::tarno::records;
using namespace ::tarno::opening;
}  // namespace tarno::query

namespace tarno::query {
namespace {

using testing::BookSpec;
using testing::QueryDb;
constexpr auto kFile = DuplicateReason::same_file;
constexpr auto kIsbn = DuplicateReason::isbn;
constexpr auto kTitle = DuplicateReason::title_author;

TEST(DuplicateGrouping, TransitiveWeakestReasonOrderAndDismissed) {
  struct Case {
    std::string name;
    std::vector<SignalGroup> signals;
    NotDuplicatePairs dismissed;
    std::vector<SignalGroup> want;
    std::uint64_t dismissed_count;
  };
  const std::vector<Case> cases = {
      {"nothing", {}, {}, {}, 0},
      {"same file", {{kFile, {1, 2}}}, {}, {{kFile, {1, 2}}}, 0},
      {"file and isbn keep the stronger", {{kFile, {2, 1}}, {kIsbn, {1, 2}}}, {}, {{kFile, {1, 2}}}, 0},
      {"linked only through a third book", {{kFile, {1, 2}}, {kTitle, {2, 3}}}, {}, {{kTitle, {1, 2, 3}}}, 0},
      {"isbn everywhere", {{kIsbn, {1, 2, 3}}, {kFile, {1, 2}}}, {}, {{kIsbn, {1, 2, 3}}}, 0},
      {"dismissed pair inside a group", {{kIsbn, {1, 3}}, {kIsbn, {2, 3}}, {kTitle, {1, 2}}}, {{1, 2}},
       {{kTitle, {1, 2, 3}}}, 1},
      {"dismissed pair alone", {{kTitle, {1, 2}}}, {{1, 2}}, {}, 1},
      {"dismissed pair without a signal", {{kFile, {5, 6}}}, {{1, 2}}, {{kFile, {5, 6}}}, 0},
      {"largest id first", {{kFile, {1, 9}}, {kIsbn, {3, 4}}, {kTitle, {10, 2}}},
       {}, {{kTitle, {2, 10}}, {kFile, {1, 9}}, {kIsbn, {3, 4}}}, 0},
      {"two dismissed sets", {{kTitle, {1, 2, 3, 4}}}, {{1, 2}, {3, 4}}, {{kTitle, {1, 2, 3, 4}}}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DuplicateGrouping got = duplicate_groups_compute(c.dismissed, c.signals);
    EXPECT_EQ(got.groups, c.want);
    std::uint64_t books = 0;
    for (const auto& g : c.want) books += g.ids.size();
    EXPECT_EQ(got.books, books);
    EXPECT_EQ(got.dismissed, c.dismissed_count);
  }
}

TEST(DuplicateGrouping, SourceFolder) {
  struct Case {
    std::string path;
    std::optional<std::string> want;
  };
  for (const Case& c : std::vector<Case>{{"/home/a/Books/x.epub", "/home/a/Books"},
                                         {"/x.epub", ""},
                                         {"x.epub", std::nullopt},
                                         {"", std::nullopt},
                                         {"C:\\Books\\x.epub", "C:\\Books"}}) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(origin_source_folder(c.path), c.want);
  }
}

class DuplicateSignals : public ::testing::Test {
 protected:
  std::int64_t book(const std::string& title, const std::string& kind = "book", bool trashed = false,
                    std::optional<std::string> key = std::nullopt) {
    BookSpec spec{.title = title, .kind = kind, .match_key = key};
    if (trashed) spec.trashed_at = "2024-03-03T00:00:00.000Z";
    return db.add_book(spec);
  }
  void isbn(std::int64_t id, const std::string& value) {
    db.exec(fmt::format("INSERT INTO identifiers(book_id, type, value) VALUES ({}, 'isbn', '{}')", id, value));
  }
  QueryDb db;
};

TEST_F(DuplicateSignals, ReadsLiveBooksOfTheSpaceWithTheCap) {
  const auto a = book("A");
  const auto b = book("B");
  const auto trashed = book("T", "book", true);
  const auto comic = book("C", "comic");
  db.add_file(a, "epub", "h1");
  db.add_file(b, "epub", "h1");
  db.add_file(trashed, "epub", "h2");
  db.add_file(a, "pdf", "h2");
  db.add_file(comic, "cbz", "h1");
  isbn(a, "978");
  isbn(b, "978");
  for (int i = 0; i < 51; ++i) book(fmt::format("K{}", i), "book", false, "crowded|key");
  std::vector<std::int64_t> fifty;
  for (int i = 0; i < 50; ++i) fifty.push_back(book(fmt::format("F{}", i), "book", false, "fifty|key"));

  QueryContext context(db.db);
  auto signals = duplicate_signal_groups_read(context, BookKind::book);
  ASSERT_TRUE(signals) << signals.error().display();
  ASSERT_EQ(signals->size(), 3u);
  EXPECT_EQ((*signals)[0].reason, kFile);
  EXPECT_EQ((*signals)[1], (SignalGroup{kIsbn, {a, b}}));
  EXPECT_EQ((*signals)[2].reason, kTitle);
  EXPECT_EQ((*signals)[2].ids.size(), 50u);
  std::vector<std::int64_t> file_ids = (*signals)[0].ids;
  std::sort(file_ids.begin(), file_ids.end());
  EXPECT_EQ(file_ids, (std::vector<std::int64_t>{a, b}));

  auto comics = duplicate_signal_groups_read(context, BookKind::comic);
  ASSERT_TRUE(comics);
  EXPECT_TRUE(comics->empty());
}

TEST_F(DuplicateSignals, WithoutKindColumnComicsHaveNothing) {
  const auto a = book("A", "book", false, "k");
  const auto b = book("B", "book", false, "k");
  db.exec(fmt::format("INSERT INTO not_duplicates(book_a, book_b, created_at) VALUES ({}, {}, 'x')", a, b));
  for (const std::string& name : [&] {
         std::vector<std::string> out;
         auto st = db.db.prepare("SELECT name FROM sqlite_schema WHERE type = 'index' AND tbl_name = 'books' "
                                 "AND sql LIKE '%kind%'");
         while (*st->step()) out.push_back(st->column_text(0));
         return out;
       }()) {
    db.exec("DROP INDEX " + name);
  }
  auto dropped = db.db.exec("ALTER TABLE books DROP COLUMN kind");
  if (!dropped) GTEST_SKIP() << "schema keeps the kind column: " << dropped.error().message;
  QueryContext context(db.db);
  EXPECT_TRUE(duplicate_signal_groups_read(context, BookKind::comic).value().empty());
  EXPECT_TRUE(not_duplicate_pairs_read(context, BookKind::comic).value().empty());
  EXPECT_EQ(not_duplicate_pairs_read(context, BookKind::book).value().size(), 1u);
  EXPECT_EQ(duplicate_signal_groups_read(context, BookKind::book).value(), (std::vector<SignalGroup>{{kTitle, {a, b}}}));
}

TEST_F(DuplicateSignals, MembersOrderDerivedSourceAndCalibre) {
  const auto old_book = db.add_book(BookSpec{.title = "Old", .added_at = "2023-01-01T00:00:00.000Z"});
  const auto newer = db.add_book(BookSpec{.title = "New", .added_at = "2024-01-01T00:00:00.000Z"});
  const auto same_time = db.add_book(BookSpec{.title = "Same", .added_at = "2024-01-01T00:00:00.000Z"});
  const auto original = db.add_file(newer, "epub", "s1");
  const auto kepub = db.add_file(newer, "kepub", "s2");
  const auto mobi = db.add_file(newer, "mobi", "s3");
  db.exec(fmt::format("UPDATE files SET derived_from = {0} WHERE id IN ({1}, {2});"
                      "UPDATE files SET origin_path = '/in/box/a.epub' WHERE id = {0};"
                      "INSERT INTO calibre_books(library_key, calibre_uuid, book_id, migrated_at) VALUES ('l', 'u', {3}, 'x')",
                      original, kepub, mobi, same_time));
  QueryContext context(db.db);
  auto groups = duplicate_members_fill(context, {{kIsbn, {same_time, newer, 999, old_book}}});
  ASSERT_TRUE(groups) << groups.error().display();
  ASSERT_EQ(groups->size(), 1u);
  const DuplicateGroup& g = (*groups)[0];
  EXPECT_EQ(g.reason, kIsbn);
  ASSERT_EQ(g.books.size(), 3u);
  EXPECT_EQ(g.books[0].book.id, old_book);
  EXPECT_EQ(g.books[1].book.id, newer);
  EXPECT_EQ(g.books[2].book.id, same_time);
  EXPECT_EQ(g.books[1].derived, (std::vector<std::string>{"kepub", "mobi"}));
  EXPECT_EQ(g.books[1].source, "/in/box");
  EXPECT_FALSE(g.books[0].source.has_value());
  EXPECT_TRUE(g.books[2].calibre);
  EXPECT_FALSE(g.books[1].calibre);
}

TEST(DuplicateList, ThousandGroupCapAndDismissals) {
  testing::LibraryFixture fixture;
  ASSERT_TRUE(fixture.ok());
  std::vector<std::int64_t> ids;
  for (int i = 0; i < 2002; ++i) ids.push_back(fixture.add_book(fmt::format("B{}", i)));
  fixture.exec("UPDATE books SET match_key = 'k' || ((id - (SELECT min(id) FROM books)) / 2)");
  auto list = duplicate_groups_list(fixture.library(), BookKind::book);
  ASSERT_TRUE(list) << list.error().display();
  EXPECT_EQ(list->total, 1001u);
  EXPECT_EQ(list->books, 2002u);
  ASSERT_EQ(list->groups.size(), 1000u);
  EXPECT_EQ(list->groups.front().books.back().book.id, ids.back());
  EXPECT_EQ(list->groups.back().books.front().book.id, ids[2]);  // the group of ids[0], ids[1] is cut

  UndoHistory history;
  auto dismissed = not_duplicates_dismiss(fixture.library(), history, {ids[1], ids[0], ids[1]});
  ASSERT_TRUE(dismissed) << dismissed.error().display();
  auto after = duplicate_groups_list(fixture.library(), BookKind::book);
  ASSERT_TRUE(after);
  EXPECT_EQ(after->total, 1000u);
  EXPECT_EQ(after->dismissed, 1u);
  auto comics = duplicate_groups_list(fixture.library(), BookKind::comic);
  ASSERT_TRUE(comics);
  EXPECT_EQ(comics->total, 0u);
}

}  // namespace
}  // namespace tarno::query
