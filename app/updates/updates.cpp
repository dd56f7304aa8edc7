#include "updates/updates.h"

#include "updates/flow.h"
#include "updates/state.h"

namespace tarno::app::updates {

std::string update_status_snapshot(ipc::App& app) { return std::string(state_word(update_status_get(app).state)); }

bool update_install_begin(ipc::App& app) { return update_begin_install(app); }

void update_install_waiting(ipc::App& app, bool for_quit) { install_waiting_update(app, !for_quit); }

}  // namespace tarno::app::updates
