// Finding folders and files below a device's root by name, ignoring ASCII
// case, never following symbolic links, with a bound on the work per folder;
// and the PocketBook layout test built on it.
//
//   auto cfg = device_file_resolve(root, {"system", "config"}, "books.db");
//   if (cfg.outcome == Lookup::found) read(cfg.path);
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace tarno::devices {

enum class Lookup { found, not_found, failed };

struct LookupResult {
  Lookup outcome = Lookup::not_found;
  std::filesystem::path path;  // when found: the spelling asked for if it exists, else the entry's own
  std::error_code error;       // when failed
};

// At most this many entries of one folder are compared.
inline constexpr std::size_t kNocaseScanLimit = 10'000;

// The entry `name` directly inside `folder`, of any kind but a symbolic link.
[[nodiscard]] LookupResult device_entry_find_nocase(const std::filesystem::path& folder, std::string_view name);

// Follows `names` one folder level at a time; each level must be a real folder.
[[nodiscard]] LookupResult device_dirs_resolve(const std::filesystem::path& root,
                                               const std::vector<std::string>& names);

// The folders, then `file_name` in the last one, which must be a regular file.
[[nodiscard]] LookupResult device_file_resolve(const std::filesystem::path& root,
                                               const std::vector<std::string>& folder_names,
                                               std::string_view file_name);

// A drive with a system folder holding explorer-3 or explorer-2, or a regular
// file config/books.db (all names ignoring case). Never fails: errors read false.
[[nodiscard]] bool pocketbook_layout_present(const std::filesystem::path& root);

}  // namespace tarno::devices
