// The library folder pick-up: book files copied into the open library's
// folder by hand are found by a walk (no lock held), watched until they stop
// changing, and handed to the import in place. Files handed over are kept in
// "pickup-handed.tsv" so a file the import refused is not handed again while
// it stays unchanged. Relies on LibraryState's pick-up memory and ImportState.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "app/library/state.h"
#include "import/pickup_known.h"

namespace tarno::app::ipc {
class App;
}

namespace tarno::app::library {

// A file is settled when unchanged across two passes and this old.
inline constexpr std::int64_t kSettleMillis = 5000;

struct PickupCandidate {
  std::string relative;  // '/'-separated, from the library root
  std::uint64_t size = 0;
  std::int64_t mtime_ms = 0;  // 0 when unknown or before 1970
};

// What the walk compares against: the path keys the library knows and the
// SHA-256 texts of its missing files by size.
using PickupKnown = ::tarno::import::PickupKnown;

// The candidates under `root`, sorted by relative path in byte order. Links
// and special files are never followed; hidden, clutter and unknown-format
// files, empty files, known paths and moved copies of missing files are left
// out. A folder that cannot be listed (or vanishes) is skipped.
[[nodiscard]] std::vector<PickupCandidate> pickup_walk(const std::filesystem::path& root, const PickupKnown& known);

// "pickup-handed.tsv" read back: lines without two tabs or with bad numbers
// are ignored; a missing or unreadable file gives an empty map.
[[nodiscard]] std::map<std::string, PickupMemory::Seen> handed_list_parse(std::string_view text);
[[nodiscard]] std::map<std::string, PickupMemory::Seen> handed_list_read(const std::filesystem::path& file);
// Writes the list through a flushed temporary file beside it. Error text on failure.
[[nodiscard]] std::optional<std::string> handed_list_write(const std::filesystem::path& file,
                                                           const std::map<std::string, PickupMemory::Seen>& handed);

// True while an import or a calibre migration runs (unless paused and shown
// paused) or a metadata embedding holds the exclusive job gate.
[[nodiscard]] bool library_jobs_busy(ipc::App& app);

// Sets the import status's settling note; publishes the status when it changed.
void pickup_settling_set(ipc::App& app, const std::optional<std::string>& note);

// One pick-up pass; a second call while one runs returns at once.
void library_folder_pickup(ipc::App& app);

}  // namespace tarno::app::library
