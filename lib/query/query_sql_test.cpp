#include "query/query_sql.h"

#include <algorithm>
#include <string>

#include <gtest/gtest.h>

#include "query/query_order.h"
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

SchemaFeatures full_features() { return SchemaFeatures{true, true, true, true, true, true, true, true, true}; }

std::size_t placeholders(const std::string& sql) {
  return static_cast<std::size_t>(std::count(sql.begin(), sql.end(), '?'));
}

BookQuery with_filters(std::vector<Filter> filters) {
  BookQuery q;
  q.filters = std::move(filters);
  return q;
}

std::vector<std::int64_t> matching(QueryDb& db, QueryContext& context, const BookQuery& query) {
  const WhereClause where = book_query_where_build(context, query);
  auto st = prepare_query(db.db, index_hints_strip(context, "SELECT b.id FROM books b" + where.sql + " ORDER BY b.id"));
  EXPECT_TRUE(st.has_value()) << (st ? "" : st.error().display()) << where.sql;
  if (!st) return {};
  EXPECT_TRUE(bind_values(*st, where.values).has_value());
  auto ids = read_ids(db.db, *st);
  EXPECT_TRUE(ids.has_value());
  return ids.value_or(std::vector<std::int64_t>{});
}

TEST(WhereClause, KindAndTrashTerms) {
  QueryDb db;
  SchemaFeatures no_title_index = full_features();
  no_title_index.title_kind_index = false;
  SchemaFeatures no_kind{};
  struct Case {
    std::string name;
    SchemaFeatures features;
    BookKind kind;
    bool trash;
    std::string sql;
    std::vector<SqlValue> values;
  };
  const std::vector<Case> cases = {
      {"book without title index",
       no_title_index,
       BookKind::book,
       false,
       " WHERE b.trashed_at IS NULL AND +b.kind = ?",
       {SqlValue{"book"}}},
      {"book with title index",
       full_features(),
       BookKind::book,
       false,
       " WHERE b.trashed_at IS NULL AND b.kind = ?",
       {SqlValue{"book"}}},
      {"comic without title index",
       no_title_index,
       BookKind::comic,
       false,
       " WHERE b.trashed_at IS NULL AND b.kind = ?",
       {SqlValue{"comic"}}},
      {"trash",
       full_features(),
       BookKind::book,
       true,
       " WHERE b.trashed_at IS NOT NULL AND b.kind = ?",
       {SqlValue{"book"}}},
      {"no kind column, comic", no_kind, BookKind::comic, false, " WHERE b.trashed_at IS NULL AND 0", {}},
      {"no kind column, book", no_kind, BookKind::book, false, " WHERE b.trashed_at IS NULL", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QueryContext context(db.db, c.features);
    BookQuery q;
    q.kind = c.kind;
    q.trash = c.trash;
    const WhereClause where = book_query_where_build(context, q);
    EXPECT_EQ(where.sql, c.sql);
    EXPECT_EQ(where.values, c.values);
  }
}

TEST(WhereClause, FilterConditionsAndValues) {
  QueryDb db;
  SchemaFeatures no_kind{};
  struct Case {
    std::string name;
    SchemaFeatures features;
    Filter filter;
    std::string sql;               // the condition after the kind term
    std::vector<SqlValue> values;  // after the kind value
  };
  const std::vector<Case> cases = {
      {"format trimmed and lower-cased",
       full_features(),
       Filter{filter::Format{"  ÉPUB "}},
       "b.id IN (SELECT book_id FROM files WHERE format = ?)",
       {SqlValue{"épub"}}},
      {"language trimmed, case kept",
       full_features(),
       Filter{filter::Language{" pt-BR\t"}},
       "b.id IN (SELECT book_id FROM book_languages WHERE code = ?)",
       {SqlValue{"pt-BR"}}},
      {"min rating 0 binds 1",
       full_features(),
       Filter{filter::MinRating{0}},
       "(b.rating IS NOT NULL AND b.rating >= ?)",
       {SqlValue{std::int64_t{1}}}},
      {"min rating without columns", no_kind, Filter{filter::MinRating{5}}, "0", {}},
      {"favourite without kind", no_kind, Filter{filter::Favourite{}}, "b.favourite = 1", {}},
      {"empty any", full_features(), Filter{filter::Any{}}, "0", {}},
      {"blank text filter", full_features(), Filter{filter::Text{" \t "}}, "1", {}},
      {"unread status",
       full_features(),
       Filter{filter::Status{ReadingStatus::unread}},
       "b.id NOT IN (SELECT book_id FROM reading_state WHERE status <> 'unread')",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QueryContext context(db.db, c.features);
    const WhereClause where = book_query_where_build(context, with_filters({c.filter}));
    const std::string kind_term = c.features.books_kind ? " AND b.kind = ?" : "";
    EXPECT_EQ(where.sql, " WHERE b.trashed_at IS NULL" + kind_term + " AND " + c.sql);
    std::vector<SqlValue> values = c.values;
    if (c.features.books_kind) values.insert(values.begin(), SqlValue{"book"});
    EXPECT_EQ(where.values, values);
  }
}

TEST(WhereClause, NotAtDepthSevenAroundAnyIsNeutral) {
  QueryDb db;
  QueryContext context(db.db, full_features());
  Filter f{filter::Not{Filter{filter::Any{{Filter{filter::Favourite{}}}}}}};
  for (int i = 0; i < 7; ++i) f = Filter{filter::Any{{f}}};
  const WhereClause where = book_query_where_build(context, with_filters({f}));
  EXPECT_NE(where.sql.find("NOT (0)"), std::string::npos) << where.sql;
}

TEST(WhereClause, PlaceholdersAlignUnderNesting) {
  QueryDb db;
  const auto alpha = db.add_book(BookSpec{.title = "Alpha", .favourite = true});
  const auto beta = db.add_book("Beta");
  const auto gamma = db.add_book(BookSpec{.title = "Gamma", .kind = "comic", .favourite = true});
  const auto delta = db.add_book("Delta Tale");
  const auto author = db.add_author(beta, "Ann Writer");
  db.add_file(alpha, "epub");
  db.add_file(delta, "pdf");
  const auto favourites = db.add_collection(
      "Smart", "smart", R"({"kind":"comic","trash":true,"filters":[{"kind":"favourite"}],"search":"alp"})");
  const auto manual = db.add_collection("Manual");
  db.exec(fmt::format("INSERT INTO collection_books(collection_id, book_id) VALUES ({}, {})", manual, delta));

  struct Case {
    std::string name;
    BookQuery query;
    std::vector<std::int64_t> ids;
  };
  const std::vector<Case> cases = {
      {"any of author, format and smart",
       with_filters({Filter{filter::Any{{Filter{filter::Author{author}}, Filter{filter::Format{"PDF"}},
                                         Filter{filter::Collection{favourites}}}}}}),
       {alpha, beta, delta}},
      {"not of any with text",
       with_filters({Filter{filter::Not{Filter{filter::Any{{Filter{filter::Text{"Tale"}},
                                                              Filter{filter::Collection{manual}}}}}}},
                     Filter{filter::Not{Filter{filter::Author{author}}}}}),
       {alpha}},
      {"smart applies under the outer kind", [&] {
         BookQuery q = with_filters({Filter{filter::Collection{favourites}}});
         q.kind = BookKind::comic;
         return q;
       }(),
       {}},
      {"smart twice in sibling branches",
       with_filters({Filter{filter::Any{{Filter{filter::Collection{favourites}}, Filter{filter::Collection{favourites}}}}},
                     Filter{filter::Format{"epub"}}}),
       {alpha}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QueryContext context(db.db);
    const WhereClause where = book_query_where_build(context, c.query);
    EXPECT_EQ(placeholders(where.sql), where.values.size()) << where.sql;
    EXPECT_EQ(matching(db, context, c.query), c.ids) << where.sql;
  }
  (void)gamma;
}

TEST(WhereClause, StoredSmartQueriesAreCheckedAndCapped) {
  QueryDb db;
  const auto book = db.add_book(BookSpec{.title = "One", .favourite = true});
  const auto self = db.add_collection("Self", "smart");
  db.exec(fmt::format(
      R"(UPDATE collections SET query = '{{"filters":[{{"kind":"collection","value":{}}}]}}' WHERE id = {})", self,
      self));
  const auto unreadable = db.add_collection("Broken", "smart", "{not json");
  const auto empty = db.add_collection("Empty", "smart", "{}");
  const auto deep = db.add_collection("Deep", "smart", [] {
    std::string f = R"({"kind":"favourite"})";
    for (int i = 0; i < 9; ++i) f = R"({"kind":"not","value":)" + f + "}";
    return R"({"filters":[)" + f + "]}";
  }());
  const auto good = db.add_collection("Good", "smart", R"({"filters":[{"kind":"favourite"}]})");
  struct Case {
    std::string name;
    std::int64_t collection;
    std::string condition;
  };
  const std::vector<Case> cases = {
      {"refers to itself", self, "(0)"},
      {"unreadable", unreadable, "0"},
      {"no rules", empty, "0"},
      {"too deep", deep, "0"},
      {"no such collection", 999, "b.id IN (SELECT book_id FROM collection_books WHERE collection_id = ?)"},
      {"good", good,
       "(b.id IN (SELECT id FROM books INDEXED BY books_favourites_kind WHERE favourite = 1 AND trashed_at IS NULL "
       "AND kind = ?))"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QueryContext context(db.db, full_features());
    const WhereClause where = book_query_where_build(context, with_filters({Filter{filter::Collection{c.collection}}}));
    EXPECT_EQ(where.sql, " WHERE b.trashed_at IS NULL AND b.kind = ? AND " + c.condition);
  }
  // Many references to one smart collection expand a bounded number of times,
  // and the clause is marked as built past the cap.
  std::vector<Filter> many(500, Filter{filter::Collection{good}});
  QueryContext context(db.db, full_features());
  const WhereClause where = book_query_where_build(context, with_filters({Filter{filter::Any{many}}}));
  EXPECT_EQ(placeholders(where.sql), where.values.size());
  EXPECT_LT(where.values.size(), 100u);
  EXPECT_TRUE(where.over_expansion_cap);
  EXPECT_FALSE(where_clause_check(where));
  (void)book;
}

// Past the expansion cap the fallback "0" would answer another query (inside
// a "not", every book): every runner refuses such a query instead.
TEST(WhereClause, QueriesPastTheExpansionCapAreRefused) {
  QueryDb db;
  const auto favourite = db.add_book(BookSpec{.title = "One", .favourite = true});
  const auto plain = db.add_book(BookSpec{.title = "Two"});
  const auto good = db.add_collection("Good", "smart", R"({"filters":[{"kind":"favourite"}]})");
  // Each level refers eight times to the one below: 1 + 8 + 64 expansions
  // from the top, all within the depth limit.
  std::int64_t below = good;
  for (int level = 0; level < 2; ++level) {
    std::vector<std::string> references(8, fmt::format(R"({{"kind":"collection","value":{}}})", below));
    below =
        db.add_collection(fmt::format("Level {}", level), "smart",
                          fmt::format(R"({{"filters":[{{"kind":"any","value":[{}]}}]}})", fmt::join(references, ",")));
  }
  const auto fanning = below;
  const auto refs = [&](std::size_t n) {
    return Filter{filter::Any{std::vector<Filter>(n, Filter{filter::Collection{good}})}};
  };
  struct Case {
    std::string name;
    Filter filter;
    std::optional<std::vector<std::int64_t>> ids;  // none: refused
  };
  const std::vector<Case> cases = {
      {"64 references: answered", refs(64), std::vector<std::int64_t>{favourite}},
      {"65 references: refused", refs(65), std::nullopt},
      {"65 references under not: refused, not every book", Filter{filter::Not{refs(65)}}, std::nullopt},
      {"stored references fanning out past the cap: refused", Filter{filter::Collection{fanning}}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const BookQuery query = with_filters({c.filter});
    QueryContext context(db.db, full_features());
    auto count = book_query_count(context, query);
    auto page = book_ids_page(context, query, 0, 100);
    BookSelection selection;
    selection.query = query;
    selection.all = true;
    auto selected = selection_book_ids(context, selection);
    auto within = book_query_count_in_ids(context, query, {favourite, plain});
    if (c.ids) {
      ASSERT_TRUE(count) << count.error().display();
      EXPECT_EQ(*count, static_cast<std::int64_t>(c.ids->size()));
      EXPECT_EQ(page.value_or(std::vector<std::int64_t>{}), *c.ids);
      EXPECT_EQ(selected.value_or(std::vector<std::int64_t>{}), *c.ids);
      EXPECT_EQ(within.value_or(-1), static_cast<std::int64_t>(c.ids->size()));
      continue;
    }
    for (const LibraryError* error : {count ? nullptr : &count.error(), page ? nullptr : &page.error(),
                                      selected ? nullptr : &selected.error(), within ? nullptr : &within.error()}) {
      ASSERT_NE(error, nullptr);
      EXPECT_EQ(error->code(), "library.invalid");
      EXPECT_NE(error->display().find("too many smart collection expansions: at most 64"), std::string::npos);
    }
  }
}

// A stored query naming its own collection gives "(0)": the reference is kept
// and stopped by the path, not dropped with the whole query.
TEST(WhereClause, SelfReferenceMatchesNothing) {
  QueryDb db;
  db.add_book(BookSpec{.title = "One", .favourite = true});
  const auto self = db.add_collection("Self", "smart");
  db.exec(fmt::format(
      R"(UPDATE collections SET query = '{{"filters":[{{"kind":"collection","value":{}}}]}}' WHERE id = {})", self,
      self));
  QueryContext context(db.db, full_features());
  const BookQuery query = with_filters({Filter{filter::Not{Filter{filter::Collection{self}}}}});
  const WhereClause where = book_query_where_build(context, query);
  EXPECT_EQ(where.sql, " WHERE b.trashed_at IS NULL AND b.kind = ? AND NOT ((0))");
  EXPECT_FALSE(where.over_expansion_cap);
  EXPECT_EQ(book_query_count(context, query).value_or(-1), 1);
}

TEST(Search, TermsAndShortWords) {
  struct Case {
    std::string name;
    std::string text;
    std::optional<std::string> sql;
    std::vector<SqlValue> values;
  };
  const std::string fts = "+b.id IN (SELECT rowid FROM books_search WHERE books_search MATCH ?)";
  const std::vector<Case> cases = {
      {"white space only", " \t\u3000", std::nullopt, {}},
      {"short word first, term first in sql",
       "Ab Écho",
       fts + " AND +b.id IN (SELECT id FROM books_text WHERE tb_contains(?, text))",
       {SqlValue{"\"echo\""}, SqlValue{"Ab"}}},
      {"quote doubled",
       "a\"bc x",
       fts + " AND +b.id IN (SELECT id FROM books_text WHERE tb_contains(?, text))",
       {SqlValue{"\"a\"\"bc\""}, SqlValue{"x"}}},
      {"two terms", "one two", fts, {SqlValue{"\"one\" AND \"two\""}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<SqlValue> values;
    EXPECT_EQ(book_search_sql(c.text, values), c.sql);
    EXPECT_EQ(values, c.values);
  }
}

TEST(Search, HostileTextFindsLiterally) {
  QueryDb db;
  const std::vector<std::string> titles = {
      R"(Say "hello" now)", "Robert'); DROP TABLE books;--", "NEAR(a b) OR c*", "x AND y", "It's ok", "Plain book"};
  std::vector<std::int64_t> ids;
  for (const auto& t : titles) ids.push_back(db.add_book(t));
  struct Case {
    std::string name;
    std::string search;
    std::vector<std::int64_t> ids;
  };
  const std::vector<Case> cases = {
      {"double quotes", R"("hello")", {ids[0]}},
      {"sql fragment", "'); DROP TABLE books;--", {ids[1]}},
      {"fts syntax", "NEAR(a OR c*", {ids[2]}},
      {"operator word is a word", "AND", {ids[3]}},
      {"apostrophe short word", "'s", {ids[4]}},
      {"unmatched quote", "\"", {ids[0]}},
      {"no match", "zzz", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QueryContext context(db.db);
    BookQuery q;
    q.search = c.search;
    EXPECT_EQ(matching(db, context, q), c.ids);
    BookQuery as_filter = with_filters({Filter{filter::Text{c.search}}});
    EXPECT_EQ(matching(db, context, as_filter), c.ids);
  }
  EXPECT_EQ(db.ids("SELECT count(*) FROM books"), std::vector<std::int64_t>{6});
}

TEST(QueryCount, CountsMatchesAndReportsFailures) {
  QueryDb db;
  db.add_book("A");
  db.add_book(BookSpec{.title = "B", .trashed_at = "2024-02-02T00:00:00.000Z"});
  db.add_book(BookSpec{.title = "C", .kind = "comic"});
  QueryContext context(db.db);
  EXPECT_EQ(book_query_count(context, BookQuery{}).value(), 1);
  BookQuery trash;
  trash.trash = true;
  EXPECT_EQ(book_query_count(context, trash).value(), 1);
  db.exec("DROP TABLE book_tags");
  auto failed = book_query_count(context, with_filters({Filter{filter::Tag{1}}}));
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().code(), "library.internal");
}

TEST(IndexHints, StripOnlyWhatTheLibraryLacks) {
  QueryDb db;
  const std::string text = "x INDEXED BY books_live_kind y INDEXED BY books_live z INDEXED BY books_favourites_kind w";
  struct Case {
    std::string name;
    bool live;
    bool live_kind;
    bool favourites;
    std::string result;
  };
  const std::vector<Case> cases = {
      {"no index", false, false, false, "x y z w"},
      {"only live_kind", false, true, false, "x INDEXED BY books_live_kind y z w"},
      {"only favourites", false, false, true, "x y z INDEXED BY books_favourites_kind w"},
      {"all", true, true, true, text},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SchemaFeatures f = full_features();
    f.live_index = c.live;
    f.live_kind_index = c.live_kind;
    f.favourites_kind_index = c.favourites;
    QueryContext context(db.db, f);
    EXPECT_EQ(index_hints_strip(context, text), c.result);
  }
  SchemaFeatures no_kind{};
  no_kind.live_index = true;
  QueryContext context(db.db, no_kind);
  EXPECT_EQ(schema_adapt_sql(context,
                             "FROM books b INDEXED BY books_live_kind ON b.kind = ?1 AND b.id = 1 "
                             "WHERE x AND b.kind = ?1"),
            "FROM books b INDEXED BY books_live ON b.id = 1 WHERE x");
}

TEST(SortCollator, DefaultsToEnglishAndSharesThroughTheCache) {
  QueryDb db;
  CollatorCache cache;
  QueryContext first(db.db, std::nullopt, &cache);
  auto en = query_sort_collator(first);
  ASSERT_TRUE(en.has_value());
  EXPECT_EQ((*en)->tag(), "en");
  db.exec(
      "INSERT INTO settings(key, value) VALUES ('sort_language', 'sv') ON CONFLICT(key) DO UPDATE SET value = 'sv'");
  QueryContext second(db.db, std::nullopt, &cache);
  auto sv = query_sort_collator(second);
  ASSERT_TRUE(sv.has_value());
  EXPECT_EQ((*sv)->tag(), "sv");
  EXPECT_EQ((*en)->tag(), "en");  // an earlier context keeps its collator
  EXPECT_EQ(cache.language, "sv");
}

}  // namespace
}  // namespace tarno::query
