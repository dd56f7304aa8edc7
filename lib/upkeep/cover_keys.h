// The keys the cover cache may keep: the SHA-256 of every file row (covers
// taken from the book file) and every custom cover of a book. The cache sweep
// removes entries under any other key.
//
//   auto keys = cover_keys_in_use_read(pooled.db());
#pragma once

#include <string>
#include <vector>

#include "sql/sql.h"
#include "store/error.h"

namespace tarno::upkeep {

// Each key once, in no set order. Errors: converted SQLite failures.
[[nodiscard]] store::Result<std::vector<std::string>> cover_keys_in_use_read(sql::Database& db);

}  // namespace tarno::upkeep
