// Query counts remembered per read-only connection while the database is
// unchanged, so showing the last page of a long list, or its total again,
// does not count a hundred thousand books once more. A memo lives with its
// connection and trusts an entry only while "PRAGMA data_version" reads as it
// did when the entry was made. Writable connections keep none: their own
// commits leave their data version alone.
//
//   auto n = count_remembered(db, sql_text_and_values, [&] { return run_count(); });
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "store/error.h"
#include "sql/sql.h"

namespace tarno::store {

inline constexpr std::size_t kCountMemoEntries = 16;

// The remembered count for `key` when the data is unchanged since it was
// made; otherwise `count()`, remembered when no commit landed while it ran.
// Errors: those of `count` and of reading the data version.
[[nodiscard]] Result<std::int64_t> count_remembered(sql::Database& db, const std::string& key,
                                                    const std::function<Result<std::int64_t>()>& count);

// Drops every count remembered for `db` (a count then runs as if new).
void count_memo_forget(sql::Database& db);

}  // namespace tarno::store
