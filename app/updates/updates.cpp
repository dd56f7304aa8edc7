#include "app/updates/updates.h"

#include <chrono>
#include <thread>

#include "app/ipc/app.h"
#include "app/updates/flow.h"
#include "app/updates/state.h"

namespace tarno::app::updates {

std::string update_status_snapshot(ipc::App& app) { return std::string(state_word(update_status_get(app).state)); }

bool update_install_begin(ipc::App& app) { return update_begin_install(app); }

void update_install_waiting(ipc::App& app, bool for_quit) { install_waiting_update(app, !for_quit); }

void update_install_settle(ipc::App& app) {
  constexpr auto kPoll = std::chrono::milliseconds(20);
  auto* state = app.states().find<UpdatesState>();
  if (!state) return;
  while (!state->exit_allowed && update_status_get(app).state == UpdateState::installing)
    std::this_thread::sleep_for(kPoll);
}

}  // namespace tarno::app::updates
