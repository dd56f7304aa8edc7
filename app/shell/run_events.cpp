// What happens when the application is asked to quit, quits, is handed files
// or is brought to the front again, and when a second copy is launched.
//
// Exit, in order (each step skipped when its state is not registered):
//   1. close the exclusive job gate (closing and stopping marks)
//   2. stop embed-metadata, adopt, library move, export, comic optimiser jobs
//      (stop_job: flag + handle under the lock, join after releasing it)
//   3. checkpoint the open library
//   4. stop the assistant endpoint, 5. stop the OPDS server
// Nothing else is flushed: every state file is written when it changes.

#include <cstdio>
#include <exception>
#include <system_error>
#include <thread>

#include "app/books/state.h"
#include "app/convert/state.h"
#include "app/export/state.h"
#include "app/ipc/command_helpers.h"
#include "app/library/library_open.h"
#include "app/library/state.h"
#include "app/settings_window/state.h"
#include "app/shell/assembly.h"
#include "app/shell/opened_files.h"
#include "app/updates/state.h"
#include "app/updates/updates.h"

namespace tarno::app::shell {
namespace {

template <class State, class F = void (*)()>
void stop_registered_job(
    ipc::App& app, F while_locked = [] {}) {
  if (State* state = app.states().find<State>()) ipc::stop_job(*state, while_locked);
}

void close_exclusive_gate(ipc::App& app) {
  auto* gate = app.states().find<library::ExclusiveJobGate>();
  if (!gate || !gate->gate) return;
  std::lock_guard lock(gate->gate->mutex);
  gate->gate->closing = true;
  gate->gate->stopping = true;
}

// The open library leaves its write-ahead log folded in, so the next start
// (or another computer reading the folder) finds the database whole; the
// phase goes back to its start value and the status follows it.
void checkpoint_library(ipc::App& app) {
  auto* state = app.states().find<library::LibraryState>();
  if (!state) return;
  state->with_writer([&](library::LibraryState::Writer& held) {
    library::library_checkpoint(held);
    held.set_phase(library::PhaseRecord{});
    library::library_status_snapshot(*state, *held);
  });
}

}  // namespace

void on_exit(ipc::App& app) {
  close_exclusive_gate(app);
  stop_registered_job<books::EmbedMetaState>(app);
  stop_registered_job<library::AdoptState>(app);
  stop_registered_job<settings_window::MoveState>(app);
  // An export may be asleep on the wake-up signal: wake it so it sees the cancel.
  stop_registered_job<export_::ExportJobState>(app, [] {
    auto& signal = ipc::job_wake_signal();
    std::lock_guard lock(signal.mutex);
    signal.wake.notify_all();
  });
  stop_registered_job<convert::ComicOptimizeJobState>(app);
  checkpoint_library(app);
  // The assistant endpoint (McpRuntime) and then the OPDS server (OpdsState)
  // are stopped here once they exist, each under its own state's lock.
}

bool on_exit_requested(ipc::App& app, std::optional<int> code) {
  auto* updates_state = app.states().find<updates::UpdatesState>();
  if (!updates_state) return false;
  {
    std::lock_guard lock(updates_state->mutex);
    if (updates_state->exit_allowed) return false;
  }
  if (updates::update_status_snapshot(app) == "installing") {
    std::lock_guard lock(updates_state->mutex);
    updates_state->exit_after_install = true;
  } else {
    if (!updates::update_install_begin(app)) return false;
    try {
      std::thread([&app] { updates::update_install_waiting(app, true); }).detach();
    } catch (const std::system_error& e) {
      // Without an installer nobody would ever end the process: let the exit go.
      std::fprintf(stderr, "updates: the installer thread did not start: %s\n", e.what());
      return false;
    }
  }
  return code != kRestartExitCode;
}

void on_second_launch(ipc::App& app, const std::vector<std::string>& args, const std::string& cwd) {
  app.shell().show_main_window();
  import_opened_files(app, args, cwd);
}

void on_opened(ipc::App& app, const std::vector<std::string>& urls) {
  app.shell().show_main_window();
  std::vector<std::filesystem::path> paths;
  for (const std::string& url : urls)
    if (auto path = ipc::local_path_of_location(url)) paths.emplace_back(*path);
  import_opened_paths(app, paths);
}

void on_reopen(ipc::App& app, bool has_visible_windows) {
  std::optional<bool> minimized;
  if (app.shell().has_window("main")) minimized = app.shell().is_minimized("main");
  if (!has_visible_windows || minimized.value_or(false)) app.shell().show_main_window();
}

}  // namespace tarno::app::shell
