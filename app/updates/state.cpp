#include "app/updates/state.h"

#include "app/ipc/app.h"

namespace tarno::app::updates {

UpdatesState& updates_state(ipc::App& app) { return app.states().get<UpdatesState>(); }

UpdateStatus update_status_get(ipc::App& app) {
  UpdatesState& state = updates_state(app);
  std::lock_guard lock(state.mutex);
  return state.status.value_or(UpdateStatus::unavailable());
}

void update_status_set(ipc::App& app, UpdateStatus status) {
  UpdatesState& state = updates_state(app);
  {
    std::lock_guard lock(state.mutex);
    state.status = status;
  }
  app.events().emit(events::AppEvent::of(events::EventKind::update, std::move(status)));
}

bool update_begin_install(ipc::App& app) {
  UpdatesState& state = updates_state(app);
  std::string version;
  {
    std::lock_guard lock(state.mutex);
    if (!state.waiting_update || !state.status || state.status->state != UpdateState::ready) return false;
    version = state.waiting_update->version;
    state.status = UpdateStatus::installing(version);
  }
  app.events().emit(events::AppEvent::of(events::EventKind::update, UpdateStatus::installing(std::move(version))));
  return true;
}

}  // namespace tarno::app::updates
