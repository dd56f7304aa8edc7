// The update flow: start-up (status, record, kept download, check thread),
// one check, the package-address and install-location tests, the download
// and keeping of a release, and the installation of the waiting update.
//
//   none --update_start--> unavailable | idle | ready
//   idle/check_failed/found/failed --update_check--> checking
//   checking --nothing new--> idle        checking --error--> check_failed
//   checking --release passes both tests--> downloading --update_download_keep--> ready
//   checking --outside folder / cannot replace--> failed
//   downloading --bad signature--> failed     downloading --other error--> check_failed
//   ready --update_begin_install--> installing --install_waiting_update--> (exit) | idle | failed
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/updates/status.h"
#include "app/updates/updater.h"

namespace tarno::app::ipc {
class App;
}

namespace tarno::app::updates {

// Exit code that asks the shell to relaunch; such an exit is never held back.
inline constexpr int kRestartExitCode = 2147483647;

// Runs once at start-up, after the data folder is made and before the settings
// load: sets the first status (no event), reads updates.json, restores a kept
// download and starts the "app-updates" thread (when `start_thread`).
void update_start(ipc::App& app, const std::filesystem::path& data_dir, const std::filesystem::path& cache_dir,
                  bool start_thread = true);

// One check (blocking; never on the event-loop thread). `resume`: a waiting
// update is downloaded again without asking the server. Returns the status left.
UpdateStatus update_check(ipc::App& app, bool resume);

// Whether a pass of the check thread checks: the preference allows it and it
// is the first pass or a day has passed since the last attempt.
[[nodiscard]] bool update_check_due(bool first_pass, bool preference_on, std::int64_t now, std::int64_t asked);

// Package address test: the package must lie under the folder of the endpoint
// template (the text before "{{", up to its last "/", with at least four "/").
[[nodiscard]] bool update_folder_check(std::string_view endpoint, std::string_view package_url);

// The notes and announced size shown for a release.
struct ReleaseInfo {
  ReleaseNotes notes;
  std::int64_t size = 0;
};
[[nodiscard]] ReleaseInfo update_release_info(const UpdateRecord& record);

// Downloads, checks and keeps `record`; the result shows in the status.
void update_download_keep(ipc::App& app, const UpdateRecord& record);

// Installs the waiting update (after update_begin_install): pre-update backup,
// kept files, signature, unpack and swap; then relaunch (`restart`) or exit 0.
// Returns only when it keeps the application running.
void install_waiting_update(ipc::App& app, bool restart);

}  // namespace tarno::app::updates
