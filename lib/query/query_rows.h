// Small row-reading helpers shared by the query modules: stepping a statement
// with its failure converted to a LibraryError, one-row counts, typed column
// checks, and the JSON array text in which id lists reach SQLite.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/names.h"
#include "store/error.h"
#include "store/statement_cache.h"
#include "sql/sql.h"

namespace tarno::query {

using records::ids_json;
using store::LibraryError;
using store::Result;

// SQLite's storage type as a word for messages: "integer", "real", "text",
// "blob" or "null".
[[nodiscard]] std::string_view sqlite_type_name(int type);

// Steps once: true when a row is ready. Errors: the converted failure.
[[nodiscard]] Result<bool> step_row(sql::Database& db, sql::Statement& statement);

// Steps once and reads column 0 as an integer; no row is library.internal.
[[nodiscard]] Result<std::int64_t> read_count(sql::Database& db, sql::Statement& statement);

// Column readers that refuse a value of another storage type (library.internal).
[[nodiscard]] Result<std::int64_t> column_integer(const sql::Statement& row, int column);
[[nodiscard]] Result<std::optional<std::int64_t>> column_optional_integer(const sql::Statement& row, int column);
[[nodiscard]] Result<std::string> column_string(const sql::Statement& row, int column);
[[nodiscard]] Result<std::optional<std::string>> column_optional_string(const sql::Statement& row, int column);
// An integer is read as a float; text or blob is refused.
[[nodiscard]] Result<std::optional<double>> column_optional_number(const sql::Statement& row, int column);

// Runs a statement without rows; the number of rows it changed.
[[nodiscard]] Result<int> run_changes(sql::Database& db, sql::Statement& statement);

}  // namespace tarno::query
