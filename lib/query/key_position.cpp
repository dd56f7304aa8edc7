#include "query/key_position.h"

#include <fmt/format.h>

#include "query/query_rows.h"
#include "store/library_settings.h"
#include "textkey/sort_key.h"

namespace tarno::query {
namespace {

// The sort-key column a prefix jumps in; none for sorts without one.
std::optional<std::string_view> prefix_key_column(BookSort sort) {
  switch (sort) {
    case BookSort::title:
      return "b.title_key";
    case BookSort::author:
      return "b.author_key";
    case BookSort::series:
      return "b.series_key";
    default:
      return std::nullopt;
  }
}

// Whether the author-key index of the jump to a letter is in place.
bool author_key_index(QueryContext& context) {
  auto stored = store::read_index_sql(context.connection, "books_author_key_kind");
  return stored && stored->has_value();
}

}  // namespace

store::Result<std::optional<std::int64_t>> books_before_prefix_count(QueryContext& context, const BookQuery& query,
                                                                     const std::string& prefix) {
  auto column = prefix_key_column(query.sort);
  // The trash lists by the time of trashing, so a count of keys names no row there.
  if (!column || query.trash) return std::optional<std::int64_t>();
  auto collator = query_sort_collator(context);
  if (!collator) return tl::unexpected(collator.error());
  std::string key = textkey::sort_key(**collator, prefix);
  key = key.substr(0, key.find('\x01'));
  if (key.empty()) return std::optional<std::int64_t>();
  WhereClause where = book_query_where_build(context, query);
  std::string condition;
  // The "(key IS NULL) = 0" terms restate what the comparison implies, in the
  // form the author and series indexes lead with, so the count is a range scan.
  // Author keys have a narrow index of their own (kind, key), which a plain
  // comparison reaches: far fewer pages to count through than the list's.
  const bool nullable = query.sort != BookSort::title;
  const bool narrow = query.sort == BookSort::author && author_key_index(context);
  if (!query.reverse) {
    condition =
        nullable && !narrow ? fmt::format("({0} IS NULL) = 0 AND {0} < ?", *column) : fmt::format("{} < ?", *column);
  } else {
    key.push_back('\xFF');
    condition = nullable ? fmt::format("(({0} IS NULL) = 1 OR (({0} IS NULL) = 0 AND {0} > ?))", *column)
                         : fmt::format("{} > ?", *column);
  }
  std::string sql =
      index_hints_strip(context, fmt::format("SELECT count(*) FROM books b{} AND {}", where.sql, condition));
  auto st = prepare_query(context.connection, sql);
  if (!st) return tl::unexpected(st.error());
  where.values.emplace_back(std::string());
  if (auto bound = bind_values(*st, where.values); !bound) return tl::unexpected(bound.error());
  st->bind_blob(static_cast<int>(where.values.size()), key);
  auto count = read_count(context.connection, *st);
  if (!count) return tl::unexpected(count.error());
  return std::optional<std::int64_t>(*count);
}

}  // namespace tarno::query
