// Consistent, verified, durable copies of a library database: opening a copy
// for inspection, the quick check, VACUUM INTO, the check of a copy
// (application id, quick check, schema version), the snapshot writer that
// publishes a copy under its final name only when whole, and the backup the
// open takes before a migration.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "store/error.h"
#include "sql/sql.h"

namespace tarno::backup {

using store::Result;

// Opens `path` read-only, no-mutex, no create; busy timeout 5000 ms;
// query_only ON, trusted_schema OFF.
[[nodiscard]] Result<sql::Database> backup_connection_open(const std::filesystem::path& path);
// "PRAGMA quick_check(1)" must answer exactly "ok"; else "library.corrupt".
[[nodiscard]] Result<void> database_quick_check(sql::Database& db);
// Copies the main database into the new file `path`; restores query_only.
[[nodiscard]] Result<void> vacuum_into_file(sql::Database& db, const std::filesystem::path& path);
// The copy's user_version; "library.foreign" when its application id is not TABK.
[[nodiscard]] Result<std::int64_t> snapshot_check(const std::filesystem::path& path);
// Writes folder/file_name through a checked, flushed temporary.
[[nodiscard]] Result<std::filesystem::path> database_snapshot_write(sql::Database& db,
                                                                    const std::filesystem::path& folder,
                                                                    std::string_view file_name);
// hidden/backups/pre-migration-v{from}-v26-{time}.sqlite
[[nodiscard]] Result<std::filesystem::path> pre_migration_backup(sql::Database& db,
                                                                 const std::filesystem::path& hidden_folder,
                                                                 std::int64_t from_version);
// Removes path-wal, then (only if that worked) path-shm; missing files are fine.
[[nodiscard]] Result<void> sidecars_remove(const std::filesystem::path& path);

// Reads an integer pragma ("user_version") of the main database.
[[nodiscard]] Result<std::int64_t> pragma_int(sql::Database& db, std::string_view name);

}  // namespace tarno::backup
