// Small operations on any connection to a library database: rows of the
// library's own `settings` table, its identity in `meta`, schema probes, and
// the one place where a stored library-relative path becomes a path on disk
// (refusing anything that could leave the library root).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "store/error.h"
#include "sql/sql.h"

namespace tarno::store {

// Absent only for a missing row.
[[nodiscard]] Result<std::optional<std::string>> library_setting_read(sql::Database& db, std::string_view key);
// Upserts one row / two rows in one statement.
[[nodiscard]] Result<void> library_setting_write(sql::Database& db, std::string_view key, std::string_view value);
[[nodiscard]] Result<void> library_settings_write_pair(sql::Database& db, std::string_view key1,
                                                       std::string_view value1, std::string_view key2,
                                                       std::string_view value2);
// The `library_uid` row; a missing row is "library.internal".
[[nodiscard]] Result<std::string> read_library_uid(sql::Database& db);

[[nodiscard]] Result<bool> table_exists(sql::Database& db, std::string_view table);
// False (not an error) for a table that does not exist.
[[nodiscard]] Result<bool> column_exists(sql::Database& db, std::string_view table, std::string_view column);
// Absent: no such index. Present but empty optional: an index SQLite made itself.
[[nodiscard]] Result<std::optional<std::optional<std::string>>> read_index_sql(sql::Database& db,
                                                                               std::string_view index);

// A stored relative path is usable when it is not empty, not absolute, has
// no ".." component and no NUL or backslash. Else "library.invalid" with
// the text "unsafe library path".
[[nodiscard]] Result<void> check_library_path(std::string_view relative);
// root joined with the "/"-separated pieces of `relative` (empty pieces
// skipped), after check_library_path.
[[nodiscard]] Result<std::filesystem::path> resolve_library_path(const std::filesystem::path& root,
                                                                 std::string_view relative);

// Runs `statement` (no parameters) through lib/sql and converts failures.
[[nodiscard]] Result<void> exec_sql(sql::Database& db, std::string_view statement);
// Converts a lib/sql failure on `db` into a LibraryError.
[[nodiscard]] LibraryError sql_error(sql::Database& db, const base::Error& error);

}  // namespace tarno::store
