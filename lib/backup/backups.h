// Backups of a library database: making one for a reason, listing the
// backups folder newest first with what each holds, and retention (7 newest
// dailies plus one a week for 4 weeks; 5 of each other kind; pre-migration
// backups kept; orphaned -wal/-shm files removed after an hour).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "backup/backup_names.h"
#include "store/error.h"

namespace tarno::store {
class Library;
}  // namespace tarno::store

namespace tarno::backup {

using store::Result;

using store::Library;

struct BackupInfo {
  std::string name;
  BackupKind kind = BackupKind::manual;
  std::string created_at;
  std::uint64_t size_bytes = 0;
  std::optional<std::int64_t> book_count;
  std::optional<std::int64_t> schema_version;
};

// REQUIRES: kind is not daily. "library.read_only" unless writable.
[[nodiscard]] Result<BackupInfo> backup_library(Library& library, BackupKind kind,
                                                const std::optional<std::string>& protected_name);
// Regular files of `folder` whose names are backup names, in directory order.
[[nodiscard]] std::vector<std::string> backup_file_names(const std::filesystem::path& folder);
// Newest first; never fails.
[[nodiscard]] std::vector<BackupInfo> backups_list(const std::filesystem::path& folder);
// "library.backup_not_found" when no listed backup has that name.
[[nodiscard]] Result<BackupInfo> backup_info_find(const std::filesystem::path& folder, std::string_view name);
// Applies the retention rules; never fails.
void backups_prune(const std::filesystem::path& folder, const std::optional<std::string>& protected_name);

}  // namespace tarno::backup
