// Start-up of the library and its long-lived threads.

#include "app/library/startup.h"
#include "app/library/shared.h"

#include <cstdio>
#include <thread>

#include <fmt/format.h>

#include "app/ipc/app.h"
#include "app/ipc/app_state.h"
#include "backup/backups.h"
#include "app/library/import_flow.h"
#include "app/library/inbox.h"
#include "store/library.h"
#include "app/library/library_open.h"
#include "store/lock.h"
#include "app/library/maintenance.h"
#include "app/library/startup_sweeps.h"
#include "app/library/state.h"
#include "settings/settings_store.h"

namespace tarno::app::library {
namespace store = ::tarno::store;
namespace backup = ::tarno::backup;
namespace fs = std::filesystem;

namespace {

template <class F>
void start_thread(const char* what, F body) {
  try {
    std::thread(std::move(body)).detach();
  } catch (const std::system_error& e) {
    log_line(fmt::format("library: {} not started: {}", what, e.what()));
  }
}

std::vector<std::string> as_strings(const std::vector<fs::path>& paths) {
  std::vector<std::string> out;
  out.reserve(paths.size());
  for (const auto& p : paths) out.push_back(p.string());
  return out;
}

}  // namespace

void library_startup(ipc::App& app, const std::vector<std::string>& args, const fs::path& cwd) {
  auto& app_state = app.states().get<ipc::AppState>();
  auto& state = app.states().get<LibraryState>();
  state.set_default_path(app_state.default_library_dir);
  if (!app_state.data_dir_ready) {
    state.with_writer([&](LibraryState::Writer& held) {
      PhaseRecord failed;
      failed.phase = LibraryPhase::failed;
      failed.error = ipc::IpcError{ipc::IpcErrorCode::internal, "data folder unavailable",
                                   ipc::IpcErrorDetail::DataDirUnavailable};
      held.set_phase(std::move(failed));
      library_status_snapshot(state, *held);
    });
    library_status_emit(app);
    library_invalidated_emit(app);
  } else {
    settings::AppSettings s = settings::settings_load(app_state.data_dir);
    if (s.library_path)
      library_open_at(app, *s.library_path, AccessMode::normal, OpenRequest::open_only, std::nullopt);
    else
      library_open_at(app, app_state.default_library_dir, AccessMode::normal, OpenRequest::open_or_setup, std::nullopt);
  }
  // The catalogue keeps no staging folder of its own yet; its sweep
  // (catalogue_staging_sweep) is called by the catalogue once it does.
  comic_staging_sweep(app);
  startup_files_import(app, args, cwd);
  start_thread("lock heartbeat", [&app] { lock_heartbeat_loop(app); });
  start_thread("inbox", [&app] { inbox_loop(app); });
  start_thread("maintenance", [&app] { library_maintenance_loop(app); });
}

void startup_files_import(ipc::App& app, const std::vector<std::string>& args, const fs::path& cwd) {
  std::vector<fs::path> paths = handed_paths_filter(args, cwd);
  if (paths.empty()) return;
  start_thread("import of opened files", [&app, paths = std::move(paths)] {
    if (auto failed = opened_files_import(app, paths)) log_line("import of opened files: " + failed->message);
  });
}

std::optional<ipc::IpcError> opened_files_import(ipc::App& app, const std::vector<fs::path>& paths) {
  auto started = import_start(app, as_strings(paths));
  if (!started) return started.error();
  return std::nullopt;
}

bool lock_heartbeat_tick(LibraryState& state) {
  std::shared_ptr<store::SharedLibraryLock> record = state.lock_record();
  if (!record) return false;
  if (auto written = store::lock_heartbeat(*record); !written)
    log_line("lock heartbeat: " + store::format_library_error(written.error()));
  return true;
}

void lock_heartbeat_loop(ipc::App& app) {
  auto& state = app.states().get<LibraryState>();
  for (;;) {
    std::this_thread::sleep_for(kHeartbeatPeriod);  // restarts after a signal for the time left
    lock_heartbeat_tick(state);
  }
}

std::optional<std::string> library_backup_before_update(ipc::App& app) {
  auto& state = app.states().get<LibraryState>();
  return state.with_writer([](LibraryState::Writer& held) -> std::optional<std::string> {
    if (!held->library) return std::string("no library is open");
    auto made = backup::backup_library(*held->library, backup::BackupKind::pre_update, std::nullopt);
    if (!made) return store::format_library_error(made.error());
    return std::nullopt;
  });
}

bool import_job_running(ipc::App& app) { return import_busy(app.states().get<ImportState>()); }

}  // namespace tarno::app::library
