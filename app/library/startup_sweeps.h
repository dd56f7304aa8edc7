// Start-up clean-up of staging folders that earlier runs left behind (the
// catalogue downloads and the comic optimiser), and the import-busy probe
// that tells them whether the import may still need what they hold. Each
// staging folder names, in a marker file, the library it was made for.
// Removal never follows a symbolic link: a link is removed as a link.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace tarno::app::ipc {
class App;
}

namespace tarno::app::library {

struct ImportBusy {
  std::optional<std::string> uid;  // the installed library's uid
  bool busy = true;                // an import runs, waits or is unfinished; or the uid is unreadable
};

// Asks the import state, then the open library's newest import job.
[[nodiscard]] ImportBusy import_busy_probe(ipc::App& app);

inline constexpr std::int64_t kCatalogueMarkerMaxAge = 2'592'000;  // 30 days
inline constexpr std::int64_t kComicMarkerMaxAge = 604'800;        // 7 days
inline constexpr std::int64_t kComicUnmarkedMaxAge = 7'200;        // 2 hours

// The trimmed text of a marker file: a regular file (not a link) whose
// content, white space trimmed, is 1 to 128 bytes of UTF-8.
[[nodiscard]] std::optional<std::string> staging_marker_read(const std::filesystem::path& file);

// Whether the time from `mtime` to `now` is more than `limit` seconds; a
// modification time after `now` counts as recent.
[[nodiscard]] bool age_more_than(std::chrono::system_clock::time_point mtime, std::chrono::system_clock::time_point now,
                                 std::int64_t limit);

// Removes the stale download folders (16 hex digits, marker ".library") of
// `folder`. REQUIRES: the caller holds the catalogue state's lock.
void catalogue_staging_sweep(const std::filesystem::path& folder, const ImportBusy& busy,
                             std::chrono::system_clock::time_point now);

// Removes the stale "job-" folders (marker ".received-by") and the loose
// "azw3-stage-" and ".tarnobooks-tmp-" entries of `folder`.
void comic_staging_folder_sweep(const std::filesystem::path& folder, const ImportBusy& busy,
                                std::chrono::system_clock::time_point now);

// The comic optimiser's staging folder ("comic-optimize-staging" in the
// caches folder), swept unless an optimiser job runs.
void comic_staging_sweep(ipc::App& app);

}  // namespace tarno::app::library
