// The application update state: the current status, the waiting (downloaded
// and kept) release, the check bookkeeping, the two exit marks that steer a
// quit while an update waits or installs, and the start-up wiring (updater
// configuration, pre-update backup, running-job probes).
//
// Invariants:
//  1. `mutex` guards every field but the two atomic marks; it is held only for
//     copies and assignments (and the write of updates.json), never while
//     emitting, downloading, installing or backing up.
//  2. The marks only ever go from false to true.
//  3. The wiring members are set before update_start and never changed after.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/updates/gate.h"
#include "app/updates/status.h"
#include "app/updates/updater.h"

namespace tarno::app::ipc {
class App;
}

namespace tarno::app::updates {

struct UpdatesState {
  std::mutex mutex;
  std::optional<UpdateRecord> waiting_update;        // downloaded, kept, waiting to be installed
  std::optional<std::filesystem::path> data_folder;  // holds updates.json
  std::optional<std::filesystem::path> kept_folder;  // caches folder / "updates"
  std::optional<UpdateStatus> status;                // none until start-up: reads as unavailable
  std::int64_t asked = 0;                            // unix seconds of the last check attempt
  std::int64_t good = 0;                             // unix seconds of the last answered check

  std::atomic<bool> exit_allowed{false};        // the update code lets the process end now
  std::atomic<bool> exit_after_install{false};  // the user quit while an update was installing

  // ---- wiring (set once at start-up) ----
  // The updater configuration; update_start reads the build's own when empty.
  std::optional<UpdaterConfig> config;
  // Backs up the open library before an install. Returns nothing when a backup
  // was made, else the text for the diagnostic ("no library is open", or the
  // backup error's display text). Unset: "no library is open".
  std::function<std::optional<std::string>(ipc::App&)> backup_before_update;
  // The jobs a restart must wait for, asked in this order (see gate.h).
  std::vector<JobProbe> job_probes;
};

// The registered state (REQUIRES: registered at start-up; else the process ends).
[[nodiscard]] UpdatesState& updates_state(ipc::App& app);

// A copy of the status; unavailable before start-up has set one.
[[nodiscard]] UpdateStatus update_status_get(ipc::App& app);
// Replaces the status, then (lock released) emits "update" with it.
void update_status_set(ipc::App& app, UpdateStatus status);
// Ready -> installing (emits "update"); false, changing nothing, when no update
// waits or the status is not ready.
[[nodiscard]] bool update_begin_install(ipc::App& app);

}  // namespace tarno::app::updates
