// devices.json on disk: where it lives, loading it (damaged records left out,
// the damaged file kept aside, a newer file left alone), writing it atomically
// with the pruning of old send jobs, and batching the saves of long sends.
//
//   LoadResult loaded = devices_json_load(data_dir);      // never fails
//   for (auto& line : loaded.problems) log(line);
//   DeviceStore store = std::move(loaded.store);
//   ... change store.records ...
//   if (auto r = devices_json_write(store); !r) log(r.error().message);
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/time.h"
#include "devices/records.h"

namespace tarno::devices {

inline constexpr std::string_view kDevicesFileName = "devices.json";

// The loaded file. Every write goes to `path`.
struct DeviceStore {
  std::filesystem::path path;
  Records records;
  // The file on disk has a newer format: it is left alone and never written.
  bool newer_file = false;
  // Batched saving (devices_json_save_batched): changes not yet on disk and
  // the time of the last write.
  unsigned pending = 0;
  base::SystemTime last_write{};
};

struct LoadResult {
  DeviceStore store;
  // Lines for the log: each damaged record left out, a newer file left alone.
  std::vector<std::string> problems;
  // Where the damaged file was kept, when it was.
  std::optional<std::filesystem::path> set_aside;
};

// Loads `folder`/devices.json. Never fails:
// - missing or unreadable file: empty records, nothing renamed or logged;
// - a root that cannot be used (not JSON, truncated, no valid version): the
//   file is moved aside to "devices.json.<UTC stamp>.bad" and the records
//   start empty;
// - damaged records among good ones: the good ones are loaded, the damaged
//   ones named in `problems`, and the file as it was is kept aside under the
//   same kind of name (it stays in place until the next write);
// - version 2 or more: left alone, empty records, `newer_file` set.
// Names set aside never replace an existing file.
[[nodiscard]] LoadResult devices_json_load(const std::filesystem::path& folder);

// Sets version 1, prunes the send jobs, creates the folder when missing and
// replaces the file atomically. Clears the batch. REQUIRES: the caller holds
// the DevicesState lock. Errors: "devices.newer_version" (the file on disk is
// of a newer format; nothing written), "devices.io" (folder cannot be made),
// "io.write". The in-memory changes stay either way.
[[nodiscard]] base::Result<void> devices_json_write(DeviceStore& store);

// Records one change and writes when the batch is due: at least `max_changes`
// changes pending or `max_wait` passed since the last write. A send of
// thousands of books thus rewrites the file a few times a second at most,
// not twice per book. Call devices_json_flush when the job ends.
struct BatchPolicy {
  unsigned max_changes = 64;
  std::chrono::milliseconds max_wait{2000};
};
[[nodiscard]] base::Result<void> devices_json_save_batched(DeviceStore& store, BatchPolicy policy = {});
// Writes when changes are pending; does nothing otherwise.
[[nodiscard]] base::Result<void> devices_json_flush(DeviceStore& store);

// Drops finished jobs beyond the 20 most recent expendable ones. A finished
// job with an item still "writing" is expendable only once it ended before
// `cutoff` (a timestamp); unfinished jobs never are.
void devices_prune_jobs(Records& records, std::string_view cutoff);

// Start-up: jobs still waiting, running or paused become "interrupted".
// Returns whether any changed.
[[nodiscard]] bool devices_interrupt_jobs(Records& records);

// The folder used when the data folder is unavailable: "tarnobooks-no-data-dir"
// in $XDG_RUNTIME_DIR when that is a private folder of this user, else a fresh
// "tarnobooks-no-data-dir-XXXXXX" made by mkdtemp in the temporary folder.
// Either way a folder of this user with mode 0700 that is no symbolic link.
// Errors: "devices.io" when no such folder can be had.
[[nodiscard]] base::Result<std::filesystem::path> devices_fallback_folder();

}  // namespace tarno::devices
