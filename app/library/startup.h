// The library's part of the application start-up (open the library the
// settings name, or the default one; import the book files named at launch;
// start the lock heartbeat, inbox and maintenance threads), the heartbeat itself, and the
// hooks other features install: the opened-files import, the pre-update
// backup and the import job probe.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/ipc/ipc_error.h"

namespace tarno::app::ipc {
class App;
}

namespace tarno::app::library {

class LibraryState;

inline constexpr std::chrono::seconds kHeartbeatPeriod{300};

// Called once by the set-up hook after the data folder and settings are known.
// `args` are the launch arguments (program path first), `cwd` the working folder.
void library_startup(ipc::App& app, const std::vector<std::string>& args, const std::filesystem::path& cwd);

// The book files among the launch arguments are handed to the import.
void startup_files_import(ipc::App& app, const std::vector<std::string>& args, const std::filesystem::path& cwd);

// Starts importing `paths` (files opened with the application); answers the
// failure, if any. Fit for shell::set_opened_files_import.
[[nodiscard]] std::optional<ipc::IpcError> opened_files_import(ipc::App& app,
                                                               const std::vector<std::filesystem::path>& paths);

// One heartbeat cycle: stamps and rewrites the open library's lock record.
// Answers whether a record was stamped; a write failure is logged
// ("lock heartbeat: ...") and the in-memory stamps are kept.
bool lock_heartbeat_tick(LibraryState& state);
// The heartbeat thread's body: a cycle every 300 s. Never returns.
[[noreturn]] void lock_heartbeat_loop(ipc::App& app);

// Backs up the open library before an update is installed: nothing when a
// backup was made, else the text for the diagnostic.
[[nodiscard]] std::optional<std::string> library_backup_before_update(ipc::App& app);
// Whether an import job runs (the update gate's "import" probe).
[[nodiscard]] bool import_job_running(ipc::App& app);

}  // namespace tarno::app::library
