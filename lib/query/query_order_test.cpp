#include "query/query_order.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "records/book_record_test_support.h"
#include "query/query_test_support.h"
#include "store/reader_pool.h"

namespace tarno::query {
using namespace ::tarno::book;
using namespace ::tarno::store;
using namespace ::tarno::schema;
using namespace ::tarno::records;
}  // namespace tarno::query

namespace tarno::query {
namespace {

using testing::BookSpec;
using testing::QueryDb;

BookQuery sorted(BookSort sort, bool reverse = false, bool trash = false) {
  BookQuery q;
  q.sort = sort;
  q.reverse = reverse;
  q.trash = trash;
  return q;
}

TEST(OrderBy, ListsOfTheSortWords) {
  struct Case {
    std::string name;
    BookQuery query;
    std::string order;
  };
  const std::vector<Case> cases = {
      {"title", sorted(BookSort::title), "b.title_key, b.id"},
      {"added", sorted(BookSort::added), "b.added_at DESC, b.id DESC"},
      {"last read reversed", sorted(BookSort::last_read, true), "(b.last_read_at IS NULL) DESC, b.last_read_at, b.id"},
      {"rating", sorted(BookSort::rating), "COALESCE(b.rating, 0) DESC, b.title_key, b.id"},
      {"author reversed", sorted(BookSort::author, true),
       "(b.author_key IS NULL) DESC, b.author_key DESC, b.series_key DESC, b.series_idx DESC, b.title_key DESC, b.id "
       "DESC"},
      {"trash ignores sort", sorted(BookSort::rating, true, true), "b.trashed_at DESC, b.id DESC"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(sort_order_by(c.query), c.order);
  }
}

TEST(OrderBy, MissingColumnsFallBackToTitle) {
  QueryDb db;
  SchemaFeatures lacking{};
  lacking.books_kind = true;
  QueryContext context(db.db, lacking);
  for (bool reverse : {false, true}) {
    SCOPED_TRACE(reverse);
    EXPECT_EQ(book_query_order_by(context, sorted(BookSort::custom, reverse)),
              sort_order_by(sorted(BookSort::title, reverse)));
    EXPECT_EQ(book_query_order_by(context, sorted(BookSort::rating, reverse)),
              sort_order_by(sorted(BookSort::title, reverse)));
  }
}

class PagingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Titles give the title order c, a, d, b; "b" and "d" were read.
    a = db.add_book(BookSpec{.title = "Bravo", .added_at = "2024-01-02T00:00:00.000Z", .rating = 5});
    b = db.add_book(
        BookSpec{.title = "Delta", .added_at = "2024-01-04T00:00:00.000Z", .last_read_at = "2024-03-01T00:00:00.000Z"});
    c = db.add_book(BookSpec{.title = "Alpha", .added_at = "2024-01-03T00:00:00.000Z", .rating = 9});
    d = db.add_book(BookSpec{
        .title = "Charlie", .added_at = "2024-01-01T00:00:00.000Z", .last_read_at = "2024-02-01T00:00:00.000Z"});
    t1 = db.add_book(BookSpec{.title = "Old trash", .trashed_at = "2024-05-01T00:00:00.000Z"});
    t2 = db.add_book(BookSpec{.title = "New trash", .trashed_at = "2024-06-01T00:00:00.000Z"});
  }
  QueryDb db;
  std::int64_t a = 0, b = 0, c = 0, d = 0, t1 = 0, t2 = 0;
};

TEST_F(PagingTest, PagesFollowTheSortOrder) {
  using Ids = std::vector<std::int64_t>;
  struct Case {
    std::string name;
    BookQuery query;
    std::int64_t offset;
    std::uint64_t limit;
    Ids ids;
  };
  const std::vector<Case> cases = {
      {"title", sorted(BookSort::title), 0, 10, {c, a, d, b}},
      {"title window", sorted(BookSort::title), 1, 2, {a, d}},
      {"added", sorted(BookSort::added), 0, 10, {b, c, a, d}},
      {"rating unrated last, then title", sorted(BookSort::rating), 0, 10, {c, a, d, b}},
      {"last read, unread after", sorted(BookSort::last_read), 0, 10, {b, d, c, a}},
      {"last read reversed, unread first", sorted(BookSort::last_read, true), 0, 10, {a, c, d, b}},
      {"trash newest first", sorted(BookSort::title, false, true), 0, 10, {t2, t1}},
      {"trash reversed still newest first", sorted(BookSort::added, true, true), 0, 10, {t2, t1}},
      {"limit 0", sorted(BookSort::title), 0, 0, {}},
      {"past the end", sorted(BookSort::title), 10, 5, {}},
      {"limit 1000", sorted(BookSort::title), 0, 1000, {c, a, d, b}},
  };
  for (const Case& cs : cases) {
    SCOPED_TRACE(cs.name);
    QueryContext context(db.db);
    auto ids = book_ids_page(context, cs.query, cs.offset, cs.limit);
    ASSERT_TRUE(ids.has_value()) << ids.error().display();
    EXPECT_EQ(*ids, cs.ids);
  }
}

TEST_F(PagingTest, WindowOutOfRange) {
  for (auto [offset, limit] : {std::pair<std::int64_t, std::uint64_t>{0, 1001}, {-1, 10}}) {
    QueryContext context(db.db);
    auto ids = book_ids_page(context, BookQuery{}, offset, limit);
    ASSERT_FALSE(ids.has_value());
    EXPECT_EQ(ids.error().display(), "library.invalid: window out of range");
  }
}

TEST_F(PagingTest, EqualKeysOrderById) {
  const auto twin = db.add_book(BookSpec{.title = "Alpha", .added_at = "2024-01-03T00:00:00.000Z"});
  QueryContext context(db.db);
  EXPECT_EQ(book_ids_page(context, sorted(BookSort::title), 0, 2).value(), (std::vector<std::int64_t>{c, twin}));
  EXPECT_EQ(book_ids_page(context, sorted(BookSort::added), 1, 2).value(), (std::vector<std::int64_t>{twin, c}));
}

TEST_F(PagingTest, SelectionsAndCounts) {
  using Ids = std::vector<std::int64_t>;
  struct Case {
    std::string name;
    BookSelection selection;
    Ids ids;
  };
  const BookQuery title = sorted(BookSort::title);
  const std::vector<Case> cases = {
      {"include empty", BookSelection{title, {}, false, {}}, {}},
      {"all, nothing excluded", BookSelection{title, {}, true, {}}, {c, a, d, b}},
      {"all minus excluded", BookSelection{title, {a, a, 999}, true, {a, 999}}, {c, d, b}},
      {"include in query order, once", BookSelection{title, {b, a, b, t1}, false, {c}}, {a, b}},
  };
  for (const Case& cs : cases) {
    SCOPED_TRACE(cs.name);
    QueryContext context(db.db);
    auto ids = selection_book_ids(context, cs.selection);
    ASSERT_TRUE(ids.has_value()) << ids.error().display();
    EXPECT_EQ(*ids, cs.ids);
  }
  QueryContext context(db.db);
  EXPECT_EQ(book_query_count_in_ids(context, title, {}).value(), 0);
  EXPECT_EQ(book_query_count_in_ids(context, title, {a, b, a, t1, 999}).value(), 2);
}

}  // namespace
}  // namespace tarno::query

namespace tarno::query {
namespace {

// Windows deep into a long list are read from the far end; they must equal
// the plain OFFSET reading for every sort, direction and the trash.
TEST(DeepWindows, MatchThePlainOffsetReading) {
  testing::QueryDb db;
  db.exec(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 6200) "
      "INSERT INTO books(uid, title, title_key, added_at, modified_at, trashed_at, rating, last_read_at, sort_pos) "
      "SELECT 'u' || i, 'T' || (i % 97), tb_sort_key('T' || (i % 97)), printf('2024-01-%02d', i % 28 + 1), 'x', "
      "CASE WHEN i % 10 = 0 THEN printf('2024-02-%02d', i % 28 + 1) END, NULLIF(i % 11, 0), "
      "CASE WHEN i % 5 = 0 THEN printf('2024-03-%02d', i % 28 + 1) END, i % 13 FROM n");
  for (int sort = 0; sort <= 6; ++sort) {
    for (bool reverse : {false, true}) {
      for (bool trash : {false, true}) {
        BookQuery q;
        q.sort = static_cast<BookSort>(sort);
        q.reverse = reverse;
        q.trash = trash;
        SCOPED_TRACE(fmt::format("{} reverse={} trash={}", book_sort_word(q.sort), reverse, trash));
        QueryContext context(db.db);
        const auto all =
            db.ids("SELECT b.id FROM books b WHERE b.trashed_at IS " + std::string(trash ? "NOT NULL" : "NULL") +
                   " ORDER BY " + book_query_order_by(context, q));
        for (std::int64_t offset : {std::int64_t{5000}, static_cast<std::int64_t>(all.size()) - 100,
                                    static_cast<std::int64_t>(all.size()) - 30}) {
          if (offset < 0) continue;
          auto ids = book_ids_page(context, q, offset, 100);
          ASSERT_TRUE(ids.has_value()) << ids.error().display();
          const auto end = std::min(all.size(), static_cast<std::size_t>(offset) + 100);
          const std::vector<std::int64_t> expected(all.begin() + std::min<std::int64_t>(offset, all.size()),
                                                   all.begin() + static_cast<std::ptrdiff_t>(end));
          EXPECT_EQ(*ids, expected) << "offset " << offset;
        }
      }
    }
  }
}

// Runs `commit` once, on another connection, when the connection this is
// attached to starts its window statement: between the count and the window.
class CommitBeforeWindow {
 public:
  CommitBeforeWindow(sql::Database& reader, std::function<void()> commit)
      : reader_(reader), commit_(std::move(commit)) {
    sqlite3_trace_v2(reader_.get(), SQLITE_TRACE_STMT, &CommitBeforeWindow::on_statement, this);
  }
  ~CommitBeforeWindow() { sqlite3_trace_v2(reader_.get(), 0, nullptr, nullptr); }
  CommitBeforeWindow(const CommitBeforeWindow&) = delete;
  CommitBeforeWindow& operator=(const CommitBeforeWindow&) = delete;
  bool committed() const { return done_; }

 private:
  static int on_statement(unsigned, void* self, void* statement, void*) {
    auto* me = static_cast<CommitBeforeWindow*>(self);
    const char* text = sqlite3_sql(static_cast<sqlite3_stmt*>(statement));
    if (!me->done_ && text != nullptr && std::strstr(text, "LIMIT ? OFFSET ?") != nullptr) {
      me->done_ = true;
      me->commit_();
    }
    return 0;
  }
  sql::Database& reader_;
  std::function<void()> commit_;
  bool done_ = false;
};

// A deep page reads its count and its rows in one read transaction: a commit
// landing between the two neither shifts nor cuts the page.
TEST(DeepWindows, ACommitBetweenCountAndRowsChangesNothing) {
  struct Case {
    const char* name;
    const char* change;  // committed by the writer between the two reads
  };
  const Case cases[] = {
      {"books added at the end of the order",
       "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 50) "
       "INSERT INTO books(uid, title, added_at, modified_at) "
       "SELECT 'late' || i, 'Late ' || i, '2000-01-01T00:00:00.000Z', 'x' FROM n"},
      {"books taken from the end of the order",
       "DELETE FROM books WHERE id IN (SELECT id FROM books ORDER BY id LIMIT 50)"},
      {"books at the end of the order trashed",
       "UPDATE books SET trashed_at = '2025-01-01T00:00:00.000Z' WHERE id <= 50"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::LibraryFixture fx;
    ASSERT_TRUE(fx.ok());
    fx.exec(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 6000) "
        "INSERT INTO books(uid, title, added_at, modified_at) "
        "SELECT 'u' || i, 'T' || i, printf('2024-01-01T00:00:%05d', i), 'x' FROM n");
    auto pool = fx.library().pool();
    auto reader = library_pool_get(pool);
    ASSERT_TRUE(reader.has_value()) << reader.error().display();
    auto features = pool->features().get_or_probe(reader->db());
    ASSERT_TRUE(features.has_value());
    QueryContext context(reader->db(), *features);
    BookQuery query;
    query.sort = BookSort::added;
    auto before = book_ids_page(context, query, 5500, 100);
    ASSERT_TRUE(before.has_value()) << before.error().display();
    ASSERT_EQ(before->size(), 100u);

    QueryContext again(reader->db(), *features);
    CommitBeforeWindow inject(reader->db(), [&] { fx.exec(c.change); });
    auto page = book_ids_page(again, query, 5500, 100);
    ASSERT_TRUE(inject.committed());
    ASSERT_TRUE(page.has_value()) << page.error().display();
    EXPECT_EQ(*page, *before);
  }
}

}  // namespace
}  // namespace tarno::query

namespace tarno::query {
namespace {

// Records whether a statement of the connection contained `needle`.
class StatementSeen {
 public:
  StatementSeen(sql::Database& db, std::string needle) : db_(db), needle_(std::move(needle)) {
    sqlite3_trace_v2(db_.get(), SQLITE_TRACE_STMT, &StatementSeen::on_statement, this);
  }
  ~StatementSeen() { sqlite3_trace_v2(db_.get(), 0, nullptr, nullptr); }
  StatementSeen(const StatementSeen&) = delete;
  StatementSeen& operator=(const StatementSeen&) = delete;
  bool seen() const { return seen_; }

 private:
  static int on_statement(unsigned, void* self, void* statement, void*) {
    auto* me = static_cast<StatementSeen*>(self);
    const char* text = sqlite3_sql(static_cast<sqlite3_stmt*>(statement));
    if (text != nullptr && std::strstr(text, me->needle_.c_str()) != nullptr) me->seen_ = true;
    return 0;
  }
  sql::Database& db_;
  std::string needle_;
  bool seen_ = false;
};

// Searches for a word nearly every book holds take cheaper roads to their
// first pages; every page must still be the one the general form reads.
TEST(CommonSearchWindows, ReadTheSamePagesAsTheGeneralForm) {
  testing::QueryDb db;
  // "the" is in every title but every tenth, "garden" in every third; the
  // rated books all hold "the river".
  db.exec(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 8000), "
      "t(i, title) AS (SELECT i, CASE WHEN i % 10 = 0 THEN 'Clock ' || i ELSE 'The river ' || i END || "
      "  CASE WHEN i % 3 = 0 THEN ' garden' ELSE '' END FROM n) "
      "INSERT INTO books(uid, title, title_key, added_at, modified_at, trashed_at, rating) "
      "SELECT 'u' || i, title, tb_sort_key(title), '2024-01-01', 'x', "
      "CASE WHEN i % 29 = 0 THEN '2024-05-05' END, CASE WHEN i % 4 = 0 AND i % 10 != 0 THEN 8 END FROM t");
  struct Case {
    const char* name;
    std::string search;
    bool rated = false;  // a filter that keeps only books every one of which holds "the"
    bool reverse = false;
    const char* form;  // the statement text the first page is read with; null: either
  };
  const Case cases[] = {
      {"most books match: probed", "the", false, false, "EXISTS (SELECT 1 FROM books_search"},
      {"most books match, reversed", "the", false, true, "EXISTS (SELECT 1 FROM books_search"},
      {"with a short word", "the 1", false, false, nullptr},
      {"few books match: listed", "garden", false, false, "IN (SELECT rowid FROM books_search"},
      {"no book matches", "zzzz", false, false, "IN (SELECT rowid FROM books_search"},
      {"every kept book matches: no test", "river", true, false, "? IS NOT NULL"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BookQuery q = sorted(BookSort::title, c.reverse);
    q.search = c.search;
    if (c.rated) {
      q.filters.push_back(Filter{filter::MinRating{8}});
      q.search = "the river";
    }
    QueryContext context(db.db);
    WhereClause where = book_query_where_build(context, q);
    std::string plain = "SELECT b.id FROM books b" + where.sql + " ORDER BY " + book_query_order_by(context, q);
    auto st = prepare_query(db.db, plain);
    ASSERT_TRUE(st);
    ASSERT_TRUE(bind_values(*st, where.values));
    std::vector<std::int64_t> all;
    while (true) {
      auto row = st->step();
      ASSERT_TRUE(row);
      if (!*row) break;
      all.push_back(st->column_int(0));
    }
    for (std::int64_t offset : {0, 3, 90, 4000}) {
      std::optional<StatementSeen> form;
      if (offset == 0 && c.form) form.emplace(db.db, c.form);
      auto ids = book_ids_page(context, q, offset, 20);
      ASSERT_TRUE(ids.has_value()) << ids.error().display();
      const auto from = std::min<std::size_t>(all.size(), static_cast<std::size_t>(offset));
      const auto to = std::min<std::size_t>(all.size(), from + 20);
      EXPECT_EQ(*ids, std::vector<std::int64_t>(all.begin() + static_cast<std::ptrdiff_t>(from),
                                                all.begin() + static_cast<std::ptrdiff_t>(to)))
          << "offset " << offset;
      if (form) {
        EXPECT_TRUE(form->seen());
      }
    }
  }
}

// A window at or past the last match is read with a false term in front of
// the full-text one: the count already says it is empty, and the list form
// would walk the whole sort order to find nothing. Windows before that
// point read as before.
TEST(CommonSearchWindows, PastTheLastMatchReadsNoPage) {
  testing::QueryDb db;
  db.exec(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 50) "
      "INSERT INTO books(uid, title, title_key, added_at, modified_at) "
      "SELECT 'u' || i, CASE WHEN i % 20 = 0 THEN 'Garden ' || i ELSE 'Clock ' || i END, "
      "tb_sort_key(CASE WHEN i % 20 = 0 THEN 'Garden ' || i ELSE 'Clock ' || i END), '2024-01-01', 'x' FROM n");
  struct Case {
    const char* search;
    std::int64_t offset;
    std::vector<std::int64_t> ids;
    bool nothing_left;
  };
  const Case cases[] = {
      {"garden", 0, {20, 40}, false}, {"garden", 1, {40}, false}, {"garden", 2, {}, true},
      {"garden", 7, {}, true},        {"zzzz", 0, {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} at {}", c.search, c.offset));
    BookQuery q = sorted(BookSort::title, false);
    q.search = c.search;
    QueryContext context(db.db);
    StatementSeen page(db.db, "AND 0 AND +b.id IN (SELECT rowid FROM books_search");
    auto ids = book_ids_page(context, q, c.offset, 10);
    ASSERT_TRUE(ids.has_value()) << ids.error().display();
    EXPECT_EQ(*ids, c.ids);
    EXPECT_EQ(page.seen(), c.nothing_left);
  }
}

}  // namespace
}  // namespace tarno::query
