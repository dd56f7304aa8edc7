// Names of database backups: the kinds and their file-name prefixes, the
// 16-character UTC time text (20261215T174512Z), reading a file name back
// into (kind, created_at), collision counters, and choosing a free name.
// Pure functions over texts, plus one folder listing for free names.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/time.h"

namespace tarno::backup {

enum class BackupKind : std::uint8_t { daily, manual, pre_migration, pre_restore, pre_rebuild, pre_update };

[[nodiscard]] std::string_view backup_kind_prefix(BackupKind kind);  // "pre-migration-"
[[nodiscard]] std::string_view backup_kind_word(BackupKind kind);    // "pre_migration"

// "YYYYMMDDTHHMMSSZ", milliseconds dropped.
[[nodiscard]] std::string backup_time_text(base::SystemTime t);
// The stored timestamp of a time text (digits not range-checked), or nothing.
[[nodiscard]] std::optional<std::string> backup_time_to_timestamp(std::string_view text);

struct BackupName {
  BackupKind kind;
  std::string created_at;
};
[[nodiscard]] std::optional<BackupName> backup_name_parse(std::string_view file_name);

// 1 for "<stem>.sqlite", n for "<stem>-<n>.sqlite", else nothing.
[[nodiscard]] std::optional<std::uint32_t> backup_name_counter(std::string_view stem, std::string_view file_name);
// The counter of a name on its own (ordering tie-break): n after "Z-", else 1.
[[nodiscard]] std::uint32_t backup_name_own_counter(std::string_view file_name);

// A name of `stem` free in `folder`; never reuses a counter below the highest.
[[nodiscard]] std::string unique_backup_name(const std::filesystem::path& folder, std::string_view stem);

}  // namespace tarno::backup
