// Where the application keeps its own files: the per-user data folder (state
// files such as settings.json) and the caches folder (kept downloads).
// TARNOBOOKS_DATA_DIR overrides the data folder; XDG variables are honoured.
#pragma once

#include <filesystem>

#include "base/error.h"

namespace tarno::settings {

struct DataDirs {
  std::filesystem::path data;   // state files
  std::filesystem::path cache;  // caches and kept downloads
  bool overridden = false;      // data came from TARNOBOOKS_DATA_DIR
};

// The caches folder inside an overriding data folder.
inline constexpr const char* kOverrideCacheFolder = "Cache";

// Reads the environment; creates nothing. The data folder is
// $TARNOBOOKS_DATA_DIR with white space trimmed from both ends when that is
// valid UTF-8 and not blank (its caches then live in its "Cache" folder), else
// $XDG_DATA_HOME/tarnobooks or ~/.local/share/tarnobooks with caches in
// $XDG_CACHE_HOME/tarnobooks or ~/.cache/tarnobooks. Relative XDG values are
// ignored, as the XDG rules say.
[[nodiscard]] DataDirs resolve_data_dirs();

// Creates `dir` (and missing parents); a folder it creates is restricted to
// its owner (0700), one that already exists keeps its mode.
// Errors: "settings.data_dir" when it cannot be created or is not a folder.
[[nodiscard]] base::Result<void> ensure_private_dir(const std::filesystem::path& dir);

}  // namespace tarno::settings
