// Ordered book ids of a library query: the ORDER BY list of each sort word
// (always ending with the book id, so orders are total and pages stable),
// one window of ids by LIMIT/OFFSET, the ids of a selection in query order,
// and how many of a list of ids match a query. Id lists reach SQLite as one
// JSON text parameter.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "store/error.h"
#include "query/query.h"
#include "query/query_sql.h"

namespace tarno::query {

using store::Result;

inline constexpr std::uint64_t kMaxWindowRows = 1000;

// The ORDER BY list (without the keyword) of the query's sort and reverse;
// the trash always lists the most recently trashed first.
[[nodiscard]] std::string sort_order_by(const BookQuery& query);

// sort_order_by, with title order in place of a sort whose columns the
// library lacks ("custom" needs sort_pos; "rating" needs kind and rating).
[[nodiscard]] std::string book_query_order_by(QueryContext& context, const BookQuery& query);

// The ids at positions offset .. offset+limit-1 of the query order.
// Errors: library.invalid "window out of range" (offset < 0 or limit > 1000,
// nothing read); converted SQLite failures.
[[nodiscard]] Result<std::vector<std::int64_t>> book_ids_page(QueryContext& context, const BookQuery& query,
                                                              std::int64_t offset, std::uint64_t limit);

// The selection's ids in query order, each once, only books matching now.
[[nodiscard]] Result<std::vector<std::int64_t>> selection_book_ids(QueryContext& context,
                                                                   const BookSelection& selection);

// How many distinct ids of `ids` match the query (0 without a read when empty).
[[nodiscard]] Result<std::int64_t> book_query_count_in_ids(QueryContext& context, const BookQuery& query,
                                                           const std::vector<std::int64_t>& ids);

}  // namespace tarno::query
