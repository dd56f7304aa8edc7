// The names books without an author or title are filed under, as stored in
// the library's settings: kept when the library has none yet, or replaced
// while the library still has no books (or had none stored before).
//
//   if (auto stored = fallback_names_replace(library, names); !stored) ...
#pragma once

#include "store/error.h"
#include "store/library.h"

namespace tarno::store {

// Stores the names where the settings have none, leaving set ones alone.
// Errors: converted SQLite failures.
[[nodiscard]] Result<void> fallback_names_keep(sql::Database& db, const LibraryNames& names);

// Replaces the stored names in one transaction when the library has no
// books or no names yet (otherwise does nothing), then reloads
// fallback_names. Errors: converted SQLite failures (rolled back).
// REQUIRES: the library is writable; no transaction is open.
[[nodiscard]] Result<void> fallback_names_replace(Library& library, const LibraryNames& names);

}  // namespace tarno::store
