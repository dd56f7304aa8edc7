// What restoring a backup needs around SQLite's online backup: switching a
// connection's journal mode to rollback ("DELETE") and back to write-ahead
// log ("WAL"), and forcing an existing file to stable storage. Errors come
// back unconverted; the restore maps them.
#pragma once

#include <filesystem>
#include <string>
#include <system_error>

#include <tl/expected.hpp>

#include "base/error.h"
#include "sql/sql.h"

namespace tarno::backup {

// PRAGMA journal_mode = DELETE / WAL; answers the mode SQLite reports
// ("delete", "wal", or the unchanged mode when it cannot switch).
[[nodiscard]] base::Result<std::string> journal_mode_delete_set(sql::Database& db);
[[nodiscard]] base::Result<std::string> journal_mode_wal_set(sql::Database& db);

// Opens an existing file for writing (never creating or truncating it),
// flushes it to stable storage (retried while interrupted) and closes it.
[[nodiscard]] tl::expected<void, std::error_code> file_full_sync_rw(const std::filesystem::path& path);

}  // namespace tarno::backup
