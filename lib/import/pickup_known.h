// What the library folder pick-up must not take in again: the path keys of
// every file row and of every pending rename target, and the SHA-256 of each
// file marked missing, by size (a moved copy of one is relinked, not added).
//
//   auto known = pickup_known_read(library.writer());
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "sql/sql.h"
#include "store/error.h"

namespace tarno::import {

struct PickupKnown {
  std::unordered_set<std::string> path_keys;
  std::unordered_map<std::uint64_t, std::unordered_set<std::string>> missing_by_size;
};

// Errors: converted SQLite failures.
[[nodiscard]] store::Result<PickupKnown> pickup_known_read(sql::Database& db);

}  // namespace tarno::import
