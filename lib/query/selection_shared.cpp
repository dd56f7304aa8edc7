#include "query/selection_shared.h"

#include <fmt/format.h>

#include "query/query_rows.h"
#include "records/names.h"
#include "store/schema_probes.h"

namespace tarno::query {
namespace {

std::string selection_summary_sql(QueryContext& context, const WhereClause& where) {
  const bool rating = context.has(store::SchemaFeature::books_rating);
  return fmt::format(
      "WITH sel(id) AS MATERIALIZED (SELECT b.id FROM books b{}),\n"
      "au(book_id, sig) AS (SELECT book_id, group_concat(role || char(31) || author_id, char(30)) FROM\n"
      "  (SELECT ba.book_id, ba.role, ba.author_id FROM book_authors ba JOIN sel ON sel.id = ba.book_id\n"
      "   ORDER BY ba.book_id, ba.position, ba.role) GROUP BY book_id),\n"
      "se(book_id, name) AS (SELECT bs.book_id, s.name FROM book_series bs JOIN sel ON sel.id = bs.book_id\n"
      "  JOIN series s ON s.id = bs.series_id\n"
      "  WHERE bs.position = (SELECT min(x.position) FROM book_series x WHERE x.book_id = bs.book_id)),\n"
      "la(book_id, code) AS (SELECT bl.book_id, bl.code FROM book_languages bl JOIN sel ON sel.id = bl.book_id\n"
      "  WHERE bl.position = (SELECT min(x.position) FROM book_languages x WHERE x.book_id = bl.book_id))\n"
      "SELECT count(*), count(DISTINCT coalesce(b.publisher, '')), min(coalesce(b.publisher, '')),\n"
      "  count(DISTINCT b.favourite), min(b.favourite),\n"
      "  count(DISTINCT coalesce(r.status, 'unread')), min(coalesce(r.status, 'unread')),\n"
      "  count(DISTINCT coalesce(au.sig, '')), min(CASE WHEN au.sig IS NOT NULL THEN sel.id END),\n"
      "  count(DISTINCT coalesce(se.name, '')), min(coalesce(se.name, '')),\n"
      "  count(DISTINCT coalesce(la.code, '')), min(coalesce(la.code, '')),\n"
      "  (SELECT coalesce(sum(size), 0) FROM files WHERE book_id IN (SELECT id FROM sel)),\n"
      "  {}\n"
      "FROM sel JOIN books b ON b.id = sel.id LEFT JOIN reading_state r ON r.book_id = sel.id\n"
      "LEFT JOIN au ON au.book_id = sel.id LEFT JOIN se ON se.book_id = sel.id LEFT JOIN la ON la.book_id = sel.id",
      where.sql,
      rating ? "count(DISTINCT coalesce(b.rating, 0)), min(coalesce(b.rating, 0))" : "count(DISTINCT 0), min(0)");
}

std::string selection_in_sql(const WhereClause& where) {
  return fmt::format("(SELECT b.id FROM books b{})", where.sql);
}

}  // namespace

WhereClause selection_where_build(QueryContext& context, const BookSelection& selection) {
  WhereClause where = book_query_where_build(context, selection.query);
  where.sql += selection.all ? " AND b.id NOT IN (SELECT value FROM json_each(?))"
                             : " AND b.id IN (SELECT value FROM json_each(?))";
  where.values.emplace_back(records::ids_json(selection.all ? selection.exclude : selection.include));
  return where;
}

Result<SelectionSummary> selection_summary_read(QueryContext& context, const WhereClause& where) {
  sql::Database& db = context.connection;
  auto st = prepare_query(db, index_hints_strip(context, selection_summary_sql(context, where)));
  if (!st) return tl::unexpected(st.error());
  if (auto bound = bind_values(*st, where.values); !bound) return tl::unexpected(bound.error());
  auto row = step_row(db, *st);
  if (!row) return tl::unexpected(row.error());
  if (!*row) return tl::unexpected(store::LibraryError::internal("selection summary returned no row"));
  SelectionSummary out;
  out.count = st->column_int(0);
  auto shared = [&](int column) { return st->column_int(column) == 1; };
  auto text = [&](int column) { return st->column_text(column); };
  if (shared(1)) out.publisher = text(2);
  if (shared(3)) out.favourite = st->column_int(4) != 0;
  if (shared(5)) out.status = text(6);
  if (shared(9)) out.series = text(10);
  if (shared(11)) out.language = text(12);
  out.size = st->column_int(13);
  if (shared(14)) {
    auto rating = shared_rating_read(*st);
    if (!rating) return tl::unexpected(rating.error());
    out.rating = *rating;
  }
  out.authors_shared = shared(7);
  if (out.authors_shared && !st->column_is_null(8)) out.authors_of = st->column_int(8);
  return out;
}

Result<std::vector<NamedContributor>> book_contributors_read(sql::Database& db, std::int64_t book_id) {
  auto st = prepare_query(db,
                          "SELECT a.name, ba.role FROM book_authors ba JOIN authors a ON a.id = ba.author_id "
                          "WHERE ba.book_id = ?1 ORDER BY ba.position, ba.role");
  if (!st) return tl::unexpected(st.error());
  st->bind(1, book_id);
  return contributors_read(db, *st);
}

Result<std::vector<TextCount>> selection_tag_counts_read(QueryContext& context, const WhereClause& where,
                                                         std::size_t limit) {
  return value_counts_read(
      context, where,
      fmt::format("SELECT t.name, count(*) FROM book_tags bt JOIN tags t ON t.id = bt.tag_id WHERE bt.book_id IN {} "
                  "GROUP BY t.id ORDER BY count(*) DESC, t.name_key LIMIT {}",
                  selection_in_sql(where), limit));
}

Result<std::vector<TextCount>> selection_format_counts_read(QueryContext& context, const WhereClause& where) {
  return value_counts_read(context, where,
                           fmt::format("SELECT f.format, count(DISTINCT f.book_id) FROM files f WHERE f.book_id IN {} "
                                       "GROUP BY f.format ORDER BY f.format",
                                       selection_in_sql(where)));
}

Result<std::optional<std::int64_t>> selection_first_trashed_read(QueryContext& context, const WhereClause& where) {
  sql::Database& db = context.connection;
  auto st = prepare_query(
      db,
      index_hints_strip(
          context, fmt::format("SELECT b.id FROM books b{} ORDER BY b.trashed_at ASC, b.id ASC LIMIT 1", where.sql)));
  if (!st) return tl::unexpected(st.error());
  if (auto bound = bind_values(*st, where.values); !bound) return tl::unexpected(bound.error());
  auto ids = read_ids(db, *st);
  if (!ids) return tl::unexpected(ids.error());
  if (ids->empty()) return std::optional<std::int64_t>();
  return std::optional<std::int64_t>(ids->front());
}

}  // namespace tarno::query
