// WHERE clauses of library queries.
//
// Invariants:
//   1. Every value of a query reaches SQLite as a bound parameter; the texts
//      appended here are fixed fragments only.
//   2. Values are appended in the order their "?" placeholders are written,
//      whatever the nesting of any / not / smart collections.
//   3. Building never fails: a filter that cannot apply becomes "0" or "1".
//   4. Stored smart queries are read as untrusted input: they pass the same
//      preparation as a query typed in the window, and the expansions of one
//      build are capped, so a restored or adopted library cannot make a query
//      grow without bound. A build past the cap is marked, and every runner
//      refuses it: the fallback "0" would silently answer another query
//      (inside a "not", every book).
#include "query/query_sql.h"

#include <cctype>

#include <fmt/format.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include "textkey/case.h"
#include "store/count_memo.h"
#include "query/facets_live.h"
#include "textkey/fold.h"
#include "textkey/unicode_text.h"

namespace tarno::query {
using namespace ::tarno::book;
using namespace ::tarno::store;
using namespace ::tarno::records;
}  // namespace tarno::query

namespace tarno::query {

namespace {

constexpr unsigned kMaxFilterDepth = 8;       // depth at which conditions become "0"
constexpr unsigned kMaxSmartExpansions = 64;  // smart collections expanded per build

constexpr std::string_view kDuplicatesNoKind =
    "(b.match_key IN (SELECT b2.match_key FROM\n"
    "  (SELECT match_key FROM books WHERE match_key IS NOT NULL\n"
    "  GROUP BY match_key HAVING count(*) > 1) s\n"
    "  JOIN books b2 ON b2.match_key = s.match_key WHERE b2.trashed_at IS NULL\n"
    "  GROUP BY b2.match_key HAVING count(*) > 1)\n"
    "OR b.id IN (SELECT i.book_id FROM identifiers i WHERE i.type = 'isbn' AND i.value IN\n"
    "  (SELECT i2.value FROM\n"
    "  (SELECT value FROM identifiers WHERE type = 'isbn'\n"
    "  GROUP BY value HAVING count(*) > 1) s\n"
    "  CROSS JOIN identifiers i2 ON i2.type = 'isbn' AND i2.value = s.value\n"
    "  CROSS JOIN books b2 INDEXED BY books_live ON b2.id = i2.book_id AND b2.trashed_at IS NULL\n"
    "  GROUP BY i2.value HAVING count(DISTINCT i2.book_id) > 1)))";

constexpr std::string_view kDuplicatesKind =
    "b.id IN (\n"
    "  SELECT b3.id FROM books b3\n"
    "  WHERE b3.trashed_at IS NULL AND b3.kind = ? AND b3.match_key IN (\n"
    "  SELECT b2.match_key FROM\n"
    "  (SELECT match_key FROM books WHERE match_key IS NOT NULL\n"
    "  GROUP BY match_key HAVING count(*) > 1) s\n"
    "  JOIN books b2 ON b2.match_key = s.match_key WHERE b2.trashed_at IS NULL AND b2.kind = ?\n"
    "  GROUP BY b2.match_key HAVING count(*) > 1\n"
    "  )\n"
    "  UNION\n"
    "  SELECT i.book_id FROM identifiers i WHERE i.type = 'isbn' AND i.value IN\n"
    "  (SELECT i2.value FROM\n"
    "  (SELECT value FROM identifiers WHERE type = 'isbn'\n"
    "  GROUP BY value HAVING count(*) > 1) s\n"
    "  CROSS JOIN identifiers i2 ON i2.type = 'isbn' AND i2.value = s.value\n"
    "  CROSS JOIN books b2 INDEXED BY books_live_kind ON b2.kind = ? AND b2.id = i2.book_id AND "
    "b2.trashed_at IS NULL\n"
    "  GROUP BY i2.value HAVING count(DISTINCT i2.book_id) > 1)\n"
    "  )";

constexpr std::string_view kLiveKindHint = " INDEXED BY books_live_kind";
constexpr std::string_view kLiveHint = " INDEXED BY books_live";
constexpr std::string_view kFavouritesHint = " INDEXED BY books_favourites_kind";

std::string kind_text(BookKind kind) { return std::string(book_kind_word(kind)); }

std::string lower_unicode(std::string_view text) { return textkey::unicode_lower(text); }

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// Positions of " INDEXED BY books_live" not followed by "_kind".
std::vector<std::size_t> plain_live_hints(const std::string& sql) {
  std::vector<std::size_t> found;
  for (std::size_t at = sql.find(kLiveHint); at != std::string::npos; at = sql.find(kLiveHint, at + 1)) {
    if (sql.compare(at + kLiveHint.size(), 5, "_kind") != 0) found.push_back(at);
  }
  return found;
}

std::vector<std::string> split_white_space(std::string_view text) {
  std::vector<std::string> words;
  std::string current;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto size = static_cast<std::int32_t>(text.size());
  for (std::int32_t i = 0; i < size;) {
    const std::int32_t start = i;
    UChar32 c = 0;
    U8_NEXT(bytes, i, size, c);
    if (c >= 0 && textkey::detail::is_white_space(c)) {
      if (!current.empty()) words.push_back(std::move(current));
      current.clear();
    } else {
      current.append(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
    }
  }
  if (!current.empty()) words.push_back(std::move(current));
  return words;
}

std::size_t scalar_count(std::string_view text) {
  std::size_t count = 0;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto size = static_cast<std::int32_t>(text.size());
  for (std::int32_t i = 0; i < size; ++count) {
    UChar32 c = 0;
    U8_NEXT(bytes, i, size, c);
  }
  return count;
}

// The filter with every collection reference replaced by a plain rule, so
// that the size limits of a smart query can be checked on it.
Filter without_collection_references(const Filter& f) {
  if (std::holds_alternative<filter::Collection>(f.value)) return Filter{filter::Favourite{}};
  if (const auto* any = std::get_if<filter::Any>(&f.value)) {
    filter::Any copy;
    for (const Filter& child : any->filters) copy.filters.push_back(without_collection_references(child));
    return Filter{std::move(copy)};
  }
  if (const auto* inverted = std::get_if<filter::Not>(&f.value)) {
    return Filter{filter::Not{without_collection_references(*inverted->inner)}};
  }
  return f;
}

// Reads a smart collection's stored query, or none when it is missing,
// unreadable or breaks the size limits of a smart query. A reference to a
// collection (one a restored library may hold, or the collection itself) is
// kept: the path set, the depth and the expansion cap bound it.
std::optional<BookQuery> stored_smart_query(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  auto parsed = book_query_parse(*text);
  if (!parsed) return std::nullopt;
  BookQuery checked = *parsed;
  for (Filter& f : checked.filters) f = without_collection_references(f);
  auto prepared = smart_query_prepare(checked);
  if (!prepared) return std::nullopt;
  prepared->filters = std::move(parsed->filters);
  return std::move(*prepared);
}

struct CollectionRow {
  std::string kind;
  std::optional<std::string> query;
};

std::optional<CollectionRow> collection_row(sql::Database& connection, std::int64_t id) {
  auto st = prepare_cached(connection, "SELECT kind, query FROM collections WHERE id = ?1");
  if (!st) return std::nullopt;
  st->bind(1, id);
  auto row = st->step();
  if (!row || !*row) return std::nullopt;
  if (sqlite3_column_type(st->get(), 0) != SQLITE_TEXT) return std::nullopt;
  return CollectionRow{st->column_text(0), st->column_optional_text(1)};
}

std::string collection_sql(sql::Database& connection, std::int64_t id, BookKind kind, const FilterSqlFlags& flags,
                           std::vector<SqlValue>& values, SmartExpansion& expansion, unsigned depth) {
  const auto row = collection_row(connection, id);
  if (!row || row->kind != "smart") {
    values.emplace_back(id);
    return "b.id IN (SELECT book_id FROM collection_books WHERE collection_id = ?)";
  }
  if (depth >= kMaxFilterDepth || expansion.path.contains(id)) return "0";
  if (expansion.expansions >= kMaxSmartExpansions) {
    expansion.capped = true;
    return "0";
  }
  const auto stored = stored_smart_query(row->query);
  if (!stored) return "0";
  ++expansion.expansions;
  expansion.path.insert(id);
  std::vector<std::string> conditions;
  for (const Filter& f : stored->filters) {
    conditions.push_back(book_filter_sql(connection, f, kind, flags, values, expansion, depth + 1));
  }
  if (stored->search && !trim_white_space(*stored->search).empty()) {
    if (auto search = book_search_sql(*stored->search, values)) conditions.push_back(std::move(*search));
  }
  expansion.path.erase(id);
  if (conditions.empty()) return "0";
  return fmt::format("({})", fmt::join(conditions, " AND "));
}

std::string missing_sql(MissingPart part, const FilterSqlFlags& flags) {
  switch (part) {
    case MissingPart::cover:
      return flags.has_cover_column ? "(b.cover IS NULL AND NOT EXISTS (SELECT 1 FROM files f WHERE f.book_id = b.id "
                                      "AND f.has_cover = 1))"
                                    : "b.cover IS NULL";
    case MissingPart::description:
      return "(b.description IS NULL OR b.description = '')";
    case MissingPart::series:
      return "b.series_key IS NULL";
    case MissingPart::isbn:
      return "NOT EXISTS (SELECT 1 FROM identifiers i WHERE i.book_id = b.id AND i.type = 'isbn')";
    case MissingPart::author:
      return "NOT EXISTS (SELECT 1 FROM book_authors ba WHERE ba.book_id = b.id AND ba.role = 'author')";
    case MissingPart::language:
      return "NOT EXISTS (SELECT 1 FROM book_languages l WHERE l.book_id = b.id)";
  }
  return "0";
}

struct FilterSql {
  sql::Database& connection;
  BookKind kind;
  const FilterSqlFlags& flags;
  std::vector<SqlValue>& values;
  SmartExpansion& expansion;
  unsigned depth;

  std::string bind_id(std::string_view sql, std::int64_t id) const {
    values.emplace_back(id);
    return std::string(sql);
  }
  std::string operator()(const filter::Author& f) const {
    return bind_id("b.id IN (SELECT book_id FROM book_authors WHERE author_id = ?)", f.id);
  }
  std::string operator()(const filter::Series& f) const {
    return bind_id("b.id IN (SELECT book_id FROM book_series WHERE series_id = ?)", f.id);
  }
  std::string operator()(const filter::Tag& f) const {
    return bind_id("b.id IN (SELECT book_id FROM book_tags WHERE tag_id = ?)", f.id);
  }
  std::string operator()(const filter::Collection& f) const {
    return collection_sql(connection, f.id, kind, flags, values, expansion, depth);
  }
  std::string operator()(const filter::Format& f) const {
    values.emplace_back(lower_unicode(trim_white_space(f.key)));
    return "b.id IN (SELECT book_id FROM files WHERE format = ?)";
  }
  std::string operator()(const filter::Language& f) const {
    values.emplace_back(std::string(trim_white_space(f.code)));
    return "b.id IN (SELECT book_id FROM book_languages WHERE code = ?)";
  }
  std::string operator()(const filter::Status& f) const {
    if (f.status == ReadingStatus::unread) {
      return "b.id NOT IN (SELECT book_id FROM reading_state WHERE status <> 'unread')";
    }
    values.emplace_back(std::string(reading_status_word(f.status)));
    return "b.id IN (SELECT book_id FROM reading_state WHERE status = ?)";
  }
  std::string operator()(const filter::Missing& f) const { return missing_sql(f.part, flags); }
  std::string operator()(const filter::Favourite&) const {
    if (!flags.kind_column) return "b.favourite = 1";
    values.emplace_back(kind_text(kind));
    // Left to itself the planner reads the whole kind through a sort index.
    return "b.id IN (SELECT id FROM books INDEXED BY books_favourites_kind WHERE favourite = 1 AND trashed_at IS NULL "
           "AND kind = ?)";
  }
  std::string operator()(const filter::MinRating& f) const {
    if (!flags.kind_and_rating) return "0";
    values.emplace_back(std::int64_t{f.value == 0 ? 1 : f.value});
    return "(b.rating IS NOT NULL AND b.rating >= ?)";
  }
  std::string operator()(const filter::Duplicates&) const {
    if (!flags.kind_column) return std::string(kDuplicatesNoKind);
    for (int i = 0; i < 3; ++i) values.emplace_back(kind_text(kind));
    return std::string(kDuplicatesKind);
  }
  std::string operator()(const filter::Any& f) const {
    if (depth >= kMaxFilterDepth || f.filters.empty()) return "0";
    std::vector<std::string> parts;
    for (const Filter& child : f.filters) {
      parts.push_back(book_filter_sql(connection, child, kind, flags, values, expansion, depth + 1));
    }
    return fmt::format("({})", fmt::join(parts, " OR "));
  }
  std::string operator()(const filter::Not& f) const {
    if (depth >= kMaxFilterDepth) return "0";
    return "NOT (" + book_filter_sql(connection, *f.inner, kind, flags, values, expansion, depth + 1) + ")";
  }
  std::string operator()(const filter::Text& f) const {
    auto search = book_search_sql(f.text, values);
    return search ? "(" + *search + ")" : "1";
  }
};

Result<std::optional<std::string>> read_setting(sql::Database& connection, std::string_view key) {
  auto st = prepare_query(connection, "SELECT value FROM settings WHERE key = ?1");
  if (!st) return fail(st.error());
  st->bind(1, key);
  auto row = st->step();
  if (!row) return fail(library_error_from_sql(connection.get(), row.error()));
  if (!*row) return std::optional<std::string>();
  return st->column_optional_text(0);
}

bool is_name_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; }

// Whether every column the WHERE text names on the alias b is one of those
// the books_live_kind index holds (kind, id, and trashed_at by its condition).
bool reads_only_live_index_columns(std::string_view sql) {
  for (std::size_t at = sql.find("b."); at != std::string_view::npos; at = sql.find("b.", at + 2)) {
    if (at > 0 && is_name_char(sql[at - 1])) continue;
    std::size_t end = at + 2;
    while (end < sql.size() && is_name_char(sql[end])) ++end;
    const std::string_view column = sql.substr(at + 2, end - at - 2);
    if (column != "id" && column != "kind" && column != "trashed_at") return false;
  }
  return true;
}

// The count statement of a live query that has a search of full-text terms
// only and no filter, driven from the full-text matches: each match is one
// probe of the live books of the kind, where the general form walks every
// live book and tests it against the materialised match list. None when the
// query has another shape or the library lacks the kind column or its live
// index. Values: the kind, then the full-text query.
std::optional<WhereClause> search_only_count_sql(QueryContext& context, const BookQuery& query) {
  if (query.trash || !query.filters.empty() || !query.search) return std::nullopt;
  if (trim_white_space(*query.search).empty()) return std::nullopt;
  std::vector<SqlValue> terms;
  const auto condition = book_search_sql(*query.search, terms);
  if (!condition || *condition != kFullTextCondition || terms.size() != 1) return std::nullopt;
  if (!context.has(SchemaFeature::books_kind) || !context.has(SchemaFeature::live_kind_index)) return std::nullopt;
  WhereClause count;
  count.sql =
      "SELECT count(*) FROM books_search s\n"
      "  JOIN books b INDEXED BY books_live_kind\n"
      "    ON b.kind = ?1 AND b.id = s.rowid AND b.trashed_at IS NULL\n"
      "  WHERE books_search MATCH ?2";
  count.values.emplace_back(kind_text(query.kind));
  count.values.push_back(std::move(terms.front()));
  return count;
}

struct CountPlan {
  WhereClause statement;
  bool search_only = false;  // statement is the search_only_count_sql form
};

// The whole count statement of a query and its values.
CountPlan count_sql(QueryContext& context, const BookQuery& query) {
  if (auto searched = search_only_count_sql(context, query)) return {std::move(*searched), true};
  WhereClause where = book_query_where_build(context, query);
  // Left to itself the planner counts through the widest per-kind sort
  // index and reads every table row besides; when the condition reads no
  // column of b beyond those of the narrow live index, that index answers
  // the same count without the table.
  const bool index_covers = !query.trash && reads_only_live_index_columns(where.sql);
  const std::string from =
      index_covers ? "SELECT count(*) FROM books b INDEXED BY books_live_kind" : "SELECT count(*) FROM books b";
  where.sql = index_hints_strip(context, from + where.sql);
  return {std::move(where), false};
}

Result<std::int64_t> count_run(QueryContext& context, const WhereClause& count) {
  auto st = prepare_query(context.connection, count.sql);
  if (!st) return fail(st.error());
  if (auto bound = bind_values(*st, count.values); !bound) return fail(bound.error());
  auto row = st->step();
  if (!row) return fail(library_error_from_sql(context.connection.get(), row.error()));
  if (!*row) return fail(LibraryError::internal("count returned no row"));
  return st->column_int(0);
}

constexpr std::string_view kExcludedCount = TB_EXCLUDED_BOOKS "SELECT count(*) FROM excluded";
constexpr std::string_view kMatchesLessExcluded = TB_EXCLUDED_BOOKS
    "SELECT (SELECT count(*) FROM books_search WHERE books_search MATCH ?2)\n"
    "     - (SELECT count(*) FROM excluded e JOIN books_search s ON s.rowid = e.id WHERE books_search MATCH ?2)";
// Each excluded book costs one look-up in the full-text index, so beyond
// this many the probe of every match is cheaper.
constexpr std::int64_t kFewExcluded = 2000;

// A full-text-only count as every match less the matches among the books
// that are not live items of the kind (usually few: the trash and the other
// space); none when the library lacks the indexes or those books are many.
// `search` is the search_only_count_sql statement.
Result<std::optional<std::int64_t>> search_count_by_subtraction(QueryContext& context, const WhereClause& search) {
  auto usable = detail::live_counting_usable(context);
  if (!usable) return fail(usable.error());
  if (!*usable) return std::optional<std::int64_t>();
  auto excluded = count_run(context, WhereClause{std::string(kExcludedCount), {search.values.front()}});
  if (!excluded) return fail(excluded.error());
  if (*excluded > kFewExcluded) return std::optional<std::int64_t>();
  auto counted = count_run(context, WhereClause{std::string(kMatchesLessExcluded), search.values});
  if (!counted) return fail(counted.error());
  return std::optional<std::int64_t>(*counted);
}

Result<std::int64_t> count_plan_run(QueryContext& context, const CountPlan& plan) {
  if (plan.search_only) {
    auto subtracted = search_count_by_subtraction(context, plan.statement);
    if (!subtracted) return fail(subtracted.error());
    if (*subtracted) return **subtracted;
  }
  return count_run(context, plan.statement);
}

// The statement text and each value with its type, so that equal keys mean
// the same count.
std::string count_key(const WhereClause& count) {
  std::string key = count.sql;
  for (const SqlValue& value : count.values) {
    key += '\0';
    if (const auto* number = std::get_if<std::int64_t>(&value)) {
      key += 'i';
      key += std::to_string(*number);
    } else {
      const auto& text = std::get<std::string>(value);
      key += 's';
      key += std::to_string(text.size());
      key += ':';
      key += text;
    }
  }
  return key;
}

}  // namespace

bool QueryContext::has(SchemaFeature feature) {
  if (features) {
    switch (feature) {
      case SchemaFeature::books_kind:
        return features->books_kind;
      case SchemaFeature::files_has_cover:
        return features->files_has_cover;
      case SchemaFeature::books_sort_pos:
        return features->books_sort_pos;
      case SchemaFeature::collections_book_kind:
        return features->collections_book_kind;
      case SchemaFeature::title_kind_index:
        return features->title_kind_index;
      case SchemaFeature::books_rating:
        return features->books_rating;
      case SchemaFeature::live_index:
        return features->live_index;
      case SchemaFeature::live_kind_index:
        return features->live_kind_index;
      case SchemaFeature::favourites_kind_index:
        return features->favourites_kind_index;
    }
  }
  auto& cell = cells_[static_cast<std::size_t>(feature)];
  if (!cell) cell = probe_schema_feature(connection, feature);
  return *cell;
}

std::optional<std::string> book_search_sql(std::string_view text, std::vector<SqlValue>& values) {
  std::vector<std::string> terms;
  std::vector<std::string> short_words;
  for (std::string& word : split_white_space(text)) {
    const std::string folded = textkey::fold_text(word);
    if (scalar_count(folded) >= 3) {
      std::string term = folded;
      replace_all(term, "\"", "\"\"");
      terms.push_back("\"" + term + "\"");
    } else {
      short_words.push_back(std::move(word));
    }
  }
  std::vector<std::string> conditions;
  if (!terms.empty()) {
    conditions.emplace_back(kFullTextCondition);
    values.emplace_back(fmt::format("{}", fmt::join(terms, " AND ")));
  }
  if (!short_words.empty()) {
    std::vector<std::string> tests(short_words.size(), "tb_contains(?, text)");
    conditions.push_back(fmt::format("+b.id IN (SELECT id FROM books_text WHERE {})", fmt::join(tests, " AND ")));
    for (std::string& word : short_words) values.emplace_back(std::move(word));
  }
  if (conditions.empty()) return std::nullopt;
  return fmt::format("{}", fmt::join(conditions, " AND "));
}

std::string book_filter_sql(sql::Database& connection, const Filter& filter, BookKind kind, const FilterSqlFlags& flags,
                            std::vector<SqlValue>& values, SmartExpansion& expansion, unsigned depth) {
  return std::visit(FilterSql{connection, kind, flags, values, expansion, depth}, filter.value);
}

WhereClause book_query_where_build(QueryContext& context, const BookQuery& query) {
  const FilterSqlFlags flags{context.has(SchemaFeature::books_kind), context.has(SchemaFeature::files_has_cover),
                             context.has(SchemaFeature::books_rating)};
  WhereClause where;
  where.sql = query.trash ? " WHERE b.trashed_at IS NOT NULL" : " WHERE b.trashed_at IS NULL";
  if (flags.kind_column) {
    // Without the title index a plain kind term would steer the planner onto
    // a worse index; the unary plus keeps it a filter.
    const bool indexed = query.kind == BookKind::comic || context.has(SchemaFeature::title_kind_index);
    where.sql += indexed ? " AND b.kind = ?" : " AND +b.kind = ?";
    where.values.emplace_back(kind_text(query.kind));
  } else if (query.kind == BookKind::comic) {
    where.sql += " AND 0";
  }
  SmartExpansion expansion;
  for (const Filter& f : query.filters) {
    where.sql += " AND ";
    where.sql += book_filter_sql(context.connection, f, query.kind, flags, where.values, expansion, 0);
  }
  if (query.search && !trim_white_space(*query.search).empty()) {
    if (auto search = book_search_sql(*query.search, where.values)) where.sql += " AND " + *search;
  }
  where.over_expansion_cap = expansion.capped;
  return where;
}

Result<void> where_clause_check(const WhereClause& where) {
  if (!where.over_expansion_cap) return {};
  return fail(
      LibraryError::invalid(fmt::format("too many smart collection expansions: at most {}", kMaxSmartExpansions)));
}

Result<std::int64_t> book_query_count(QueryContext& context, const BookQuery& query) {
  const CountPlan plan = count_sql(context, query);
  if (auto usable = where_clause_check(plan.statement); !usable) return fail(usable.error());
  return count_remembered(context.connection, count_key(plan.statement), [&] { return count_plan_run(context, plan); });
}

std::string index_hints_strip(QueryContext& context, std::string sql) {
  if (sql.find(kFavouritesHint) != std::string::npos && !context.has(SchemaFeature::favourites_kind_index)) {
    replace_all(sql, kFavouritesHint, "");
  }
  if (sql.find(kLiveKindHint) != std::string::npos && !context.has(SchemaFeature::live_kind_index)) {
    replace_all(sql, kLiveKindHint, "");
  }
  const auto plain = plain_live_hints(sql);
  if (!plain.empty() && !context.has(SchemaFeature::live_index)) {
    for (auto it = plain.rbegin(); it != plain.rend(); ++it) sql.erase(*it, kLiveHint.size());
  }
  return sql;
}

std::string schema_adapt_sql(QueryContext& context, std::string sql) {
  if (!context.has(SchemaFeature::books_kind)) {
    replace_all(sql, kLiveKindHint, kLiveHint);
    replace_all(sql, "b.kind = ?1 AND ", "");
    replace_all(sql, " AND +b.kind = ?1", "");
    replace_all(sql, " AND b.kind = ?1", "");
    replace_all(sql, " WHERE c.book_kind = ?1", "");
  }
  return index_hints_strip(context, std::move(sql));
}

Result<std::shared_ptr<const textkey::SortCollator>> query_sort_collator(QueryContext& context) {
  if (context.collator) return context.collator;
  auto setting = read_setting(context.connection, "sort_language");
  if (!setting) return fail(setting.error());
  const std::string language = setting->value_or("en");
  auto build = [&] { return std::make_shared<const textkey::SortCollator>(textkey::sort_collator_new(language)); };
  if (context.collator_cache) {
    CollatorCache& cache = *context.collator_cache;
    const std::lock_guard lock(cache.mutex);
    if (!cache.collator || cache.language != language) {
      cache.collator = build();
      cache.language = language;
    }
    context.collator = cache.collator;
  } else {
    context.collator = build();
  }
  return context.collator;
}

Result<void> bind_values(sql::Statement& statement, const std::vector<SqlValue>& values) {
  const int expected = sqlite3_bind_parameter_count(statement.get());
  if (static_cast<std::size_t>(expected) != values.size()) {
    return fail(LibraryError::internal(
        fmt::format("expected {} values for the statement's parameters, found {}", expected, values.size())));
  }
  for (std::size_t i = 0; i < values.size(); ++i) {
    const int index = static_cast<int>(i) + 1;
    if (const auto* number = std::get_if<std::int64_t>(&values[i])) {
      statement.bind(index, *number);
    } else {
      statement.bind(index, std::string_view(std::get<std::string>(values[i])));
    }
  }
  return {};
}

Result<CachedStatement> prepare_query(sql::Database& connection, std::string_view sql) {
  return prepare_cached(connection, sql);
}

Result<std::vector<std::int64_t>> read_ids(sql::Database& connection, sql::Statement& statement) {
  std::vector<std::int64_t> ids;
  for (;;) {
    auto row = statement.step();
    if (!row) return fail(library_error_from_sql(connection.get(), row.error()));
    if (!*row) return ids;
    if (sqlite3_column_type(statement.get(), 0) != SQLITE_INTEGER) {
      return fail(LibraryError::internal("expected an integer book id"));
    }
    ids.push_back(statement.column_int(0));
  }
}

}  // namespace tarno::query
