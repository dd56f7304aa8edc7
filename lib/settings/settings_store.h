// Loading and saving settings.json in the data folder, the process-wide lock
// that serialises read-modify-write cycles, and the two inbox-folder accessors.
// No copy is kept between calls: every load sees the file as it is on disk.
//
// Changing a setting:
//   std::lock_guard lock(settings_lock());
//   AppSettings s = settings_load(dir);
//   s.prefs.theme = Theme::dark;
//   if (auto r = settings_save(dir, s); !r) { ... r.error().code ... }
#pragma once

#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "settings/app_settings.h"

namespace tarno::settings {

// The file name inside the data folder.
inline constexpr std::string_view kSettingsFileName = "settings.json";

// The settings of `data_dir`; defaults when the file is missing, cannot be read
// or is unreadable by the file rules. Never fails, never logs, takes no lock.
[[nodiscard]] AppSettings settings_load(const std::filesystem::path& data_dir);

// Writes `settings` atomically (a failure leaves the previous file whole and no
// temporary file behind). Empty per-library inbox lists and default per-library
// notes records are pruned from what is written (not from `settings`) unless a
// legacy owner is set. REQUIRES: the caller holds settings_lock().
// Errors: "settings.newer_version" (the file on disk has a newer format and was
//   left alone: nothing was written), "settings.data_dir" (folder cannot be
//   created), "settings.invalid_utf8" (a path is not UTF-8), "io.write".
[[nodiscard]] base::Result<void> settings_save(const std::filesystem::path& data_dir, const AppSettings& settings);

// The process-wide lock held from the load to the end of the save by every change.
[[nodiscard]] std::mutex& settings_lock();

// The legacy global inbox list: `inboxFolders` with `inboxFolder` in front unless
// the list already names the same place.
[[nodiscard]] std::vector<Path> settings_inbox_folders(const AppSettings& settings);

// The inbox folders of `library` (keyed byte for byte as the caller keys it);
// the global list when no library is given, or when no per-library entries exist
// and no legacy owner is set; otherwise empty.
[[nodiscard]] std::vector<Path> settings_inbox_folders_for(const AppSettings& settings,
                                                           std::optional<std::string_view> library);

// Whether two paths name the same place: equal components; otherwise, when
// equal after Unicode NFC and case folding, the same device and inode (or
// neither exists). Never fails.
[[nodiscard]] bool is_same_path(const Path& a, const Path& b);

}  // namespace tarno::settings
