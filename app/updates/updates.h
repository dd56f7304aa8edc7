// The application's own updates as the shell sees them at quit time.
#pragma once

#include <string>

namespace tarno::app::ipc {
class App;
}

namespace tarno::app::updates {

// The current status word ("idle", "checking", "ready", "installing", "unavailable", ...).
[[nodiscard]] std::string update_status_snapshot(ipc::App& app);
// Switches a downloaded update waiting in "ready" to "installing" and emits
// "update"; false when no update waits.
[[nodiscard]] bool update_install_begin(ipc::App& app);
// Installs the waiting update (after update_install_begin answered true).
// For a quit: afterwards sets the exit-allowed mark and asks the shell to exit with 0.
void update_install_waiting(ipc::App& app, bool for_quit);
// Blocks until no installation runs: the status has left "installing" or the
// installer has set the exit-allowed mark. Returns at once without UpdatesState.
void update_install_settle(ipc::App& app);

}  // namespace tarno::app::updates
