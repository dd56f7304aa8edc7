// Where a typed prefix falls in the book list: how many books of a query come
// before the first whose sort key starts at the prefix, for the sorts that
// have a key column (title, author, series). Counted by an index range, so it
// stays quick at 100,000 books.
//
//   auto row = books_before_prefix_count(context, query, "Tol");   // none: no key to jump by
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "query/query.h"
#include "query/query_sql.h"
#include "store/error.h"

namespace tarno::query {

// The number of the query's books ordered before `prefix`; none for sorts
// without a key column, for the trash (it lists by the time of trashing) and
// for a prefix with an empty key. Errors: converted SQLite failures.
[[nodiscard]] store::Result<std::optional<std::int64_t>> books_before_prefix_count(QueryContext& context,
                                                                                   const BookQuery& query,
                                                                                   const std::string& prefix);

}  // namespace tarno::query
