// The window-free half of the application's assembly: the managed states in
// their fixed order, the minimal set-up (version text, data folders,
// AppState), and the callbacks the desktop shell calls for a second launch,
// the exit request, the exit itself, files opened from the desktop and a
// reopen. The GTK shell (app/main.cpp) and tbcall both drive these.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/ipc/app.h"

namespace tarno::app::shell {

// An exit request with this code asks for a restart and is never held back.
inline constexpr int kRestartExitCode = 2147483647;

// Registers the 26 feature states, each freshly made, in their fixed order
// (SpeechState first, UpdatesState last). A second call is a fatal start-up
// error (status 101).
void register_states(ipc::App& app);

// The set-up that runs once before the first command: records the version
// text, finds the data and cache folders, creates the data folder (on failure
// one "data folder <path> unavailable: <error>" line on stderr and the folder
// marked unavailable) and registers AppState (a second call keeps the first).
// With every feature state registered it then reads back the import waiting
// list, starts the updates and opens the library on a thread of its own,
// which afterwards imports the book files among `launch_args` (the first
// launch's arguments, program path first; relative names are taken from
// `launch_cwd`). Ends the process with status 101 when the home folder cannot
// be found.
void run_setup(ipc::App& app, const std::vector<std::string>& launch_args = {},
               const std::filesystem::path& launch_cwd = std::filesystem::current_path());

// A second copy of the program was started: bring the main window forward
// and import the book files among its arguments (program path first).
void on_second_launch(ipc::App& app, const std::vector<std::string>& args, const std::string& cwd);

// The event loop is ending: close the exclusive job gate, stop the long jobs
// in order (waiting for their threads outside their locks), checkpoint the
// library, stop the assistant endpoint and the OPDS server. Skips what is
// not registered; never fails outward.
void on_exit(ipc::App& app);

// An exit was requested (code absent when the user quit). True = hold the
// exit back, because a downloaded update is being installed first; the
// installer asks for the exit again when done. The restart code is never
// held back (end_process_after_loop waits for the installation instead).
[[nodiscard]] bool on_exit_requested(ipc::App& app, std::optional<int> code);

// The running program's file, read before the event loop runs: an installed
// update replaces it under the same name.
[[nodiscard]] std::filesystem::path running_executable();

// Ends the process after the event loop stopped with `status` and on_exit
// ran. Any status but the restart code ends the process with it. The restart
// code waits until a running installation has ended, closes the library and
// replaces the process with `executable` (no arguments: the files named at
// launch were imported already); when that cannot start, one
// "restart: ..." line on stderr and status 1.
[[noreturn]] void end_process_after_loop(ipc::App& app, int status, const std::filesystem::path& executable);

// Files were opened with the application from the desktop (URLs).
void on_opened(ipc::App& app, const std::vector<std::string>& urls);

// The application was brought to the front again.
void on_reopen(ipc::App& app, bool has_visible_windows);

}  // namespace tarno::app::shell
