// Turns a library query into SQL over the books table (alias b): the WHERE
// clause with the ordered values of its "?" placeholders, full-text search
// through the trigram index with a row-by-row fallback for short words, the
// expansion of smart collections, the count of matches, and the rewriting that
// lets one SQL text run on libraries lacking later columns and indexes.
// Every query value is bound; none is ever spliced into SQL text.
//
//   QueryContext context(db);
//   WhereClause where = book_query_where_build(context, query);
//   auto st = db.prepare(index_hints_strip(context, "SELECT b.id FROM books b" + where.sql));
//   bind_values(*st, where.values);
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "store/error.h"
#include "query/query.h"
#include "store/schema_probes.h"
#include "store/statement_cache.h"
#include "sql/sql.h"
#include "textkey/sort_key.h"

namespace tarno::query {

using book::BookKind;
using store::CachedStatement;
using store::kSchemaFeatureCount;
using store::Result;
using store::SchemaFeature;
using store::SchemaFeatures;

// The library's shared sort collator: one language text and its collator at
// a time, replaced when another language is asked for.
struct CollatorCache {
  std::mutex mutex;
  std::string language;
  std::shared_ptr<const textkey::SortCollator> collator;
};

// What every query operation receives for one request over a borrowed
// connection. Schema flags come from `features` when given, else each is
// probed on first need and kept for the life of the context (a failed probe
// counts as absent). One thread only.
class QueryContext {
 public:
  explicit QueryContext(sql::Database& connection, std::optional<SchemaFeatures> features = std::nullopt,
                        CollatorCache* collator_cache = nullptr)
      : connection(connection), features(features), collator_cache(collator_cache) {}

  sql::Database& connection;
  std::optional<SchemaFeatures> features;
  CollatorCache* collator_cache;
  std::shared_ptr<const textkey::SortCollator> collator;
  // Counts are made from the rows even where the library keeps them
  // (facet_tally, shared_keys): the slow way, to check the kept one against.
  bool counts_from_rows = false;

  [[nodiscard]] bool has(SchemaFeature feature);

 private:
  std::array<std::optional<bool>, kSchemaFeatureCount> cells_;
};

using SqlValue = std::variant<std::int64_t, std::string>;

struct WhereClause {
  std::string sql;               // " WHERE b.trashed_at IS [NOT] NULL" then " AND ..." terms
  std::vector<SqlValue> values;  // one per "?", in text order
  // Set when smart collections were expanded past the cap: the text then
  // stands for a smaller query than the one asked, and must not be run.
  bool over_expansion_cap = false;
};

// The schema answers a filter condition depends on.
struct FilterSqlFlags {
  bool kind_column = false;
  bool has_cover_column = false;
  bool kind_and_rating = false;
};

// Smart collections being expanded on the current path, and the number of
// expansions made by the whole build (capped, see query_sql.cpp).
struct SmartExpansion {
  std::set<std::int64_t> path;
  unsigned expansions = 0;
  bool capped = false;  // an expansion was refused by the cap
};

// Never fails: an unreadable collection falls back to a fixed condition.
// A query whose smart collections expand past the cap comes back marked
// over_expansion_cap; where_clause_check turns that into the refusal.
[[nodiscard]] WhereClause book_query_where_build(QueryContext& context, const BookQuery& query);

// "library.invalid" ("too many smart collection expansions: at most 64")
// for a clause built past the cap; success otherwise.
[[nodiscard]] Result<void> where_clause_check(const WhereClause& where);

// The condition of one filter at `depth`; appends its values. Never fails.
[[nodiscard]] std::string book_filter_sql(sql::Database& connection, const Filter& filter, BookKind kind,
                                          const FilterSqlFlags& flags, std::vector<SqlValue>& values,
                                          SmartExpansion& expansion, unsigned depth);

// The full-text part of a search condition: the books among the matches.
inline constexpr std::string_view kFullTextCondition =
    "+b.id IN (SELECT rowid FROM books_search WHERE books_search MATCH ?)";

// The condition of a search text (trigram terms first, then short words);
// none when the text holds no words. Appends its values.
[[nodiscard]] std::optional<std::string> book_search_sql(std::string_view text, std::vector<SqlValue>& values);

// Number of books matching the query; on a read-only connection a count
// made since the last commit is reused. Errors: converted SQLite failures.
[[nodiscard]] Result<std::int64_t> book_query_count(QueryContext& context, const BookQuery& query);

// Removes the INDEXED BY hints of books_live_kind / books_live that the
// library cannot honour; probes a flag only when its hint occurs.
[[nodiscard]] std::string index_hints_strip(QueryContext& context, std::string sql);

// For fixed texts writing their kind conditions with "?1": on a library
// without the kind column removes those conditions and turns the
// books_live_kind hint into books_live; then index_hints_strip.
[[nodiscard]] std::string schema_adapt_sql(QueryContext& context, std::string sql);

// The collator of the library's "sort_language" setting ("en" when unset),
// shared through the context's cache. Errors: the failed setting read.
[[nodiscard]] Result<std::shared_ptr<const textkey::SortCollator>> query_sort_collator(QueryContext& context);

// Binds `values` to parameters 1..n. Fails (library.internal) when the
// statement has another number of parameters.
[[nodiscard]] Result<void> bind_values(sql::Statement& statement, const std::vector<SqlValue>& values);

// Prepares `sql` through the connection's statement cache; failures converted.
[[nodiscard]] Result<CachedStatement> prepare_query(sql::Database& connection, std::string_view sql);

// Steps `statement` to the end, collecting column 0 of every row as an id.
[[nodiscard]] Result<std::vector<std::int64_t>> read_ids(sql::Database& connection, sql::Statement& statement);

}  // namespace tarno::query
