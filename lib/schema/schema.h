// The library database format's identity (application id "TABK", schema
// version 26) and the creation of that format in an empty database by
// running every migration step in one transaction.
//
// REQUIRES: the tb_ SQL functions are registered on the connection, and
// foreign keys are on as for every writer connection.
#pragma once

#include <cstdint>

#include "base/error.h"
#include "sql/sql.h"

namespace tarno::schema {

inline constexpr int kSchemaVersion = 26;
inline constexpr std::int64_t kApplicationId = 0x5441424B;  // "TABK"

// Runs steps 1..26 inside BEGIN IMMEDIATE ... COMMIT and sets user_version to
// 26; on failure rolls back and returns the failing step's SQL error. A
// database whose user_version is not 0 fails with "sql.schema" ("expected
// user_version 0, found N") and is left unchanged.
[[nodiscard]] base::Result<void> create_library_schema(sql::Database& db);

// PRAGMA user_version of the connection's main database.
[[nodiscard]] base::Result<int> read_user_version(sql::Database& db);

}  // namespace tarno::schema
