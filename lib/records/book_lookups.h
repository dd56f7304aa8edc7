// Small reads about one book row that commands check before they act: does
// the book exist at all (trashed books included).
//
//   if (auto found = book_exists_check(db, 12); !found) return fail(found.error());
#pragma once

#include <cstdint>

#include "sql/sql.h"
#include "store/error.h"

namespace tarno::records {

// Succeeds when a books row with `book_id` exists, trashed or not.
// Errors: "library.book_not_found" for no row; converted SQLite failures.
[[nodiscard]] store::Result<void> book_exists_check(sql::Database& db, std::int64_t book_id);

}  // namespace tarno::records
