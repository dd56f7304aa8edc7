#include "query/query_order.h"

#include <algorithm>
#include <array>
#include <span>
#include <unordered_set>

#include <fmt/format.h>

#include "store/library_settings.h"
#include "records/names.h"

namespace tarno::query {
using namespace ::tarno::book;
using namespace ::tarno::store;
using namespace ::tarno::records;
}  // namespace tarno::query

namespace tarno::query {

namespace {

// Which value of reverse writes a term descending.
enum class Desc : std::uint8_t { when_reversed, when_not_reversed };

struct OrderTerm {
  std::string_view expression;
  Desc desc;
};

constexpr Desc kRev = Desc::when_reversed;
constexpr Desc kFwd = Desc::when_not_reversed;

constexpr std::array<OrderTerm, 2> kCustom = {{{"b.sort_pos", kRev}, {"b.id", kRev}}};
constexpr std::array<OrderTerm, 2> kTitle = {{{"b.title_key", kRev}, {"b.id", kRev}}};
constexpr std::array<OrderTerm, 6> kAuthor = {{{"(b.author_key IS NULL)", kRev},
                                               {"b.author_key", kRev},
                                               {"b.series_key", kRev},
                                               {"b.series_idx", kRev},
                                               {"b.title_key", kRev},
                                               {"b.id", kRev}}};
constexpr std::array<OrderTerm, 5> kSeries = {{{"(b.series_key IS NULL)", kRev},
                                               {"b.series_key", kRev},
                                               {"b.series_idx", kRev},
                                               {"b.title_key", kRev},
                                               {"b.id", kRev}}};
constexpr std::array<OrderTerm, 2> kAdded = {{{"b.added_at", kFwd}, {"b.id", kFwd}}};
// Unread books after read ones in the normal direction.
constexpr std::array<OrderTerm, 3> kLastRead = {
    {{"(b.last_read_at IS NULL)", kRev}, {"b.last_read_at", kFwd}, {"b.id", kFwd}}};
// An unrated book counts as rating 0.
constexpr std::array<OrderTerm, 3> kRating = {{{"COALESCE(b.rating, 0)", kFwd}, {"b.title_key", kRev}, {"b.id", kRev}}};

std::span<const OrderTerm> terms_of(BookSort sort) {
  switch (sort) {
    case BookSort::custom:
      return kCustom;
    case BookSort::title:
      return kTitle;
    case BookSort::author:
      return kAuthor;
    case BookSort::series:
      return kSeries;
    case BookSort::added:
      return kAdded;
    case BookSort::last_read:
      return kLastRead;
    case BookSort::rating:
      return kRating;
  }
  return kTitle;
}

Result<std::vector<std::int64_t>> run_ids(QueryContext& context, const std::string& sql,
                                          const std::vector<SqlValue>& values) {
  auto st = prepare_query(context.connection, index_hints_strip(context, sql));
  if (!st) return fail(st.error());
  if (auto bound = bind_values(*st, values); !bound) return fail(bound.error());
  return read_ids(context.connection, *st);
}

// Offsets from which a window deep into a long list is read from the other
// end: SQLite walks every skipped row of an OFFSET, so the last page of
// 100,000 books would cost a full index walk.
constexpr std::int64_t kReverseReadFrom = 5'000;

// The order list, or (inverted) the exact opposite order: every term's
// direction flipped, which also flips where NULLs stand.
std::string order_list(const BookQuery& query, bool inverted) {
  if (query.trash) return inverted ? "b.trashed_at, b.id" : "b.trashed_at DESC, b.id DESC";
  std::string out;
  for (const OrderTerm& term : terms_of(query.sort)) {
    if (!out.empty()) out += ", ";
    out += term.expression;
    const bool desc = (query.reverse == (term.desc == Desc::when_reversed)) != inverted;
    if (desc) out += " DESC";
  }
  return out;
}

BookQuery with_usable_sort(QueryContext& context, const BookQuery& query) {
  const bool usable = (query.sort != BookSort::custom || context.has(SchemaFeature::books_sort_pos)) &&
                      (query.sort != BookSort::rating || context.has(SchemaFeature::books_rating));
  if (usable) return query;
  BookQuery by_title = query;
  by_title.sort = BookSort::title;
  return by_title;
}

// Where the search's full-text condition sits in `sql`; none when the
// query's search has no full-text term. Filters come before the search, so
// the search's condition is the last one.
std::optional<std::size_t> search_term_at(const BookQuery& query, const std::string& sql) {
  if (!query.search) return std::nullopt;
  std::vector<SqlValue> scratch;
  const auto search = book_search_sql(*query.search, scratch);
  if (!search || !search->starts_with(kFullTextCondition)) return std::nullopt;
  const std::size_t at = sql.rfind(kFullTextCondition);
  if (at == std::string::npos) return std::nullopt;
  return at;
}

// One probe of the full-text index per book walked costs about as much as
// listing this many matches.
constexpr std::int64_t kProbeCost = 256;
constexpr std::string_view kFullTextProbe =
    "EXISTS (SELECT 1 FROM books_search s WHERE s.rowid = b.id AND books_search MATCH ?)";
// Always true for the full-text value (a text), and it keeps the value's place.
constexpr std::string_view kFullTextMatchesAll = "? IS NOT NULL";
// Put before the full-text term of a window the count leaves empty: a
// constant false term ends the statement before its loop starts.
constexpr std::string_view kNothingLeft = "0 AND ";

// A search for a very common word matches nearly every book, and listing all
// its matches costs more than the page itself. When every book the rest of
// the query keeps matches the search, its full-text term tests nothing; when
// most do, the sort order is walked and each book probed in the full-text
// index, which finds a page near the start in fewer steps than the list. Both read the same
// rows. Both counts are remembered per connection, and the window asks for
// the first anyway. When the count leaves nothing for the window (no match
// at all, or an offset past the last), the term is made false outright: the
// list form would walk the whole sort order, probing each book, to find
// nothing.
Result<void> common_search_cheaper(QueryContext& context, const BookQuery& query, std::int64_t offset,
                                   std::int64_t limit, WhereClause& where) {
  const auto at = search_term_at(query, where.sql);
  if (!at || limit <= 0) return {};
  auto matches = book_query_count(context, query);
  if (!matches) return fail(matches.error());
  if (*matches <= offset) {
    where.sql.insert(*at, kNothingLeft);
    return {};
  }
  BookQuery unsearched = query;
  unsearched.search.reset();
  auto kept = book_query_count(context, unsearched);
  if (!kept) return fail(kept.error());
  std::string_view form;
  if (*matches == *kept) {
    form = kFullTextMatchesAll;
  } else if ((offset + limit) * *kept * kProbeCost <= *matches * *matches) {
    // Walking to the page takes about (offset + limit) * kept / matches
    // probes; listing takes all the matches.
    form = kFullTextProbe;
  } else {
    return {};
  }
  where.sql.replace(*at, kFullTextCondition.size(), form);
  return {};
}

Result<std::vector<std::int64_t>> window_ids(QueryContext& context, const BookQuery& query, std::int64_t offset,
                                             std::int64_t limit, bool inverted) {
  WhereClause where = book_query_where_build(context, query);
  if (auto usable = where_clause_check(where); !usable) return fail(usable.error());
  if (auto cheaper = common_search_cheaper(context, query, offset, limit, where); !cheaper) {
    return fail(cheaper.error());
  }
  where.values.emplace_back(limit);
  where.values.emplace_back(offset);
  const std::string sql = "SELECT b.id FROM books b" + where.sql + " ORDER BY " +
                          order_list(with_usable_sort(context, query), inverted) + " LIMIT ? OFFSET ?";
  return run_ids(context, sql, where.values);
}

Result<std::vector<std::int64_t>> deep_window_ids(QueryContext& context, const BookQuery& query, std::int64_t offset,
                                                  std::int64_t rows) {
  auto total = book_query_count(context, query);
  if (!total) return fail(total.error());
  if (offset >= *total) return std::vector<std::int64_t>{};
  if (offset <= *total / 2) return window_ids(context, query, offset, rows, false);
  // The same rows, counted from the end in the opposite order, then turned.
  const std::int64_t after = *total - offset;
  const std::int64_t take = std::min(rows, after);
  auto ids = window_ids(context, query, after - take, take, true);
  if (ids) std::reverse(ids->begin(), ids->end());
  return ids;
}

}  // namespace

std::string sort_order_by(const BookQuery& query) { return order_list(query, false); }

std::string book_query_order_by(QueryContext& context, const BookQuery& query) {
  return sort_order_by(with_usable_sort(context, query));
}

// A deep window is sized by a count; both must read the same rows, or a
// commit between them shifts or cuts the page. Unless the caller already
// holds a transaction on the connection, both run in one read transaction.
Result<std::vector<std::int64_t>> book_ids_page(QueryContext& context, const BookQuery& query, std::int64_t offset,
                                                std::uint64_t limit) {
  if (offset < 0 || limit > kMaxWindowRows) return fail(LibraryError::invalid("window out of range"));
  const auto rows = static_cast<std::int64_t>(limit);
  if (offset < kReverseReadFrom || rows == 0) return window_ids(context, query, offset, rows, false);
  sql::Database& db = context.connection;
  if (sqlite3_get_autocommit(db.get()) == 0) return deep_window_ids(context, query, offset, rows);
  if (auto begun = db.exec("BEGIN DEFERRED"); !begun) return fail(sql_error(db, begun.error()));
  auto ids = deep_window_ids(context, query, offset, rows);
  if (ids) {
    if (auto done = db.exec("COMMIT"); !done) ids = fail(sql_error(db, done.error()));
  }
  if (!ids && sqlite3_get_autocommit(db.get()) == 0) (void)db.exec("ROLLBACK");
  return ids;
}

Result<std::vector<std::int64_t>> selection_book_ids(QueryContext& context, const BookSelection& selection) {
  if (!selection.all && selection.include.empty()) return std::vector<std::int64_t>{};
  WhereClause where = book_query_where_build(context, selection.query);
  if (auto usable = where_clause_check(where); !usable) return fail(usable.error());
  std::string sql = "SELECT b.id FROM books b" + where.sql;
  if (!selection.all) {
    where.values.emplace_back(ids_json(selection.include));
    sql += " AND b.id IN (SELECT value FROM json_each(?))";
  }
  sql += " ORDER BY " + book_query_order_by(context, selection.query);
  auto ids = run_ids(context, sql, where.values);
  if (!ids || !selection.all || selection.exclude.empty()) return ids;
  const std::unordered_set<std::int64_t> excluded(selection.exclude.begin(), selection.exclude.end());
  std::erase_if(*ids, [&](std::int64_t id) { return excluded.contains(id); });
  return ids;
}

Result<std::int64_t> book_query_count_in_ids(QueryContext& context, const BookQuery& query,
                                             const std::vector<std::int64_t>& ids) {
  if (ids.empty()) return 0;
  WhereClause where = book_query_where_build(context, query);
  if (auto usable = where_clause_check(where); !usable) return fail(usable.error());
  where.values.emplace_back(ids_json(ids));
  const std::string sql = "SELECT count(*) FROM books b" + where.sql + " AND b.id IN (SELECT value FROM json_each(?))";
  auto st = prepare_query(context.connection, index_hints_strip(context, sql));
  if (!st) return fail(st.error());
  if (auto bound = bind_values(*st, where.values); !bound) return fail(bound.error());
  auto row = st->step();
  if (!row) return fail(library_error_from_sql(context.connection.get(), row.error()));
  if (!*row) return fail(LibraryError::internal("count returned no row"));
  return st->column_int(0);
}

}  // namespace tarno::query
