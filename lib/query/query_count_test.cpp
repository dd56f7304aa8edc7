#include <gtest/gtest.h>

#include "query/query_sql.h"
#include "query/query_test_support.h"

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

// The plain count: the WHERE clause over the books table as built, bound, with
// no index chosen for the planner and no other driving table.
std::int64_t plain_count(QueryDb& db, const BookQuery& query) {
  QueryContext context(db.db);
  const WhereClause where = book_query_where_build(context, query);
  auto st = db.db.prepare(index_hints_strip(context, "SELECT count(*) FROM books b" + where.sql));
  EXPECT_TRUE(st.has_value());
  EXPECT_TRUE(bind_values(*st, where.values).has_value());
  EXPECT_TRUE(*st->step());
  return st->column_int(0);
}

// Counts of the whole space and of full-text searches take their own roads;
// every shape must count what the plain statement counts.
TEST(QueryCountTest, EqualsThePlainCount) {
  QueryDb db;
  const char* const words[] = {"garden", "clock", "river", "glass"};
  for (int i = 0; i < 60; ++i) {
    BookSpec spec{.title = fmt::format("The {} {} {}", words[i % 4], words[(i / 4) % 4], i)};
    if (i % 5 == 0) spec.kind = "comic";
    if (i % 7 == 0) spec.trashed_at = "2024-05-05T00:00:00.000Z";
    spec.favourite = i % 4 == 1;
    const std::int64_t book = db.add_book(spec);
    if (i % 3 == 0) db.add_author(book, "Vera Engel");
  }
  auto query = [](BookKind kind, bool trash, std::optional<std::string> search, bool favourite = false) {
    BookQuery q;
    q.kind = kind;
    q.trash = trash;
    q.search = std::move(search);
    if (favourite) q.filters.push_back(Filter{filter::Favourite{}});
    return q;
  };
  auto filtered = [](Filter f) {
    BookQuery q;
    q.filters.push_back(std::move(f));
    return q;
  };
  struct Case {
    const char* name;
    BookQuery query;
  };
  const std::vector<Case> cases = {
      {"whole book space", query(BookKind::book, false, std::nullopt)},
      {"whole comic space", query(BookKind::comic, false, std::nullopt)},
      {"trash", query(BookKind::book, true, std::nullopt)},
      {"white-space search", query(BookKind::book, false, " \t")},
      {"one term", query(BookKind::book, false, "garden")},
      {"two terms", query(BookKind::book, false, "garden clock")},
      {"author name", query(BookKind::book, false, "vera engel")},
      {"term in comics", query(BookKind::comic, false, "river")},
      {"term in the trash", query(BookKind::book, true, "river")},
      {"term with a short word", query(BookKind::book, false, "garden 1")},
      {"term no book holds", query(BookKind::book, false, "zzzz")},
      {"term with a filter", query(BookKind::book, false, "garden", true)},
      {"filter on the id only", filtered(Filter{filter::Missing{MissingPart::isbn}})},
      {"filter on another column", filtered(Filter{filter::MinRating{1}})},
      {"duplicates filter", filtered(Filter{filter::Duplicates{}})},
      {"favourites", filtered(Filter{filter::Favourite{}})},
      {"not favourites", filtered(Filter{filter::Not{Filter{filter::Favourite{}}}})},
      {"favourite comics", query(BookKind::comic, false, std::nullopt, true)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QueryContext context(db.db);
    auto counted = book_query_count(context, c.query);
    ASSERT_TRUE(counted) << counted.error().display();
    EXPECT_EQ(*counted, plain_count(db, c.query));
  }
  QueryContext context(db.db);
  EXPECT_GT(book_query_count(context, query(BookKind::book, false, "garden")).value(), 0);
}

// Beyond a couple of thousand trashed or other-space books a search is
// counted by probing every match instead of subtracting; both agree.
TEST(QueryCountTest, SearchWithAFullTrash) {
  QueryDb db;
  db.exec("BEGIN");
  for (int i = 0; i < 2100; ++i) {
    db.add_book(BookSpec{.title = fmt::format("Garden {}", i), .trashed_at = "2024-05-05T00:00:00.000Z"});
  }
  for (int i = 0; i < 30; ++i) db.add_book(BookSpec{.title = fmt::format("Garden live {}", i)});
  db.exec("COMMIT");
  BookQuery query;
  query.search = "garden";
  QueryContext context(db.db);
  EXPECT_EQ(book_query_count(context, query).value(), 30);
  EXPECT_EQ(plain_count(db, query), 30);
  query.trash = true;
  EXPECT_EQ(book_query_count(context, query).value(), 2100);
}

}  // namespace
}  // namespace tarno::query
