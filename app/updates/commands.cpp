#include "app/updates/commands.h"

#include <array>
#include <cstdio>
#include <system_error>
#include <thread>

#include "app/ipc/command_helpers.h"
#include "app/updates/flow.h"
#include "app/updates/gate.h"
#include "app/updates/state.h"

namespace tarno::app::updates {
namespace {

using ipc::Invocation;
using ipc::IpcError;

using Guard = tl::expected<void, IpcError> (*)(const Invocation&);

void answer_status(Invocation&& call, Guard guard) {
  ipc::run_async(std::move(call), [guard](Invocation&& inv) {
    if (auto ok = guard(inv); !ok) return ipc::reject(inv, ok.error());
    ipc::resolve(inv, nlohmann::json(update_status_get(*inv.app)));
  });
}

// Refuses unless an update waits; answers job_running while a job must not be
// cut off; otherwise starts the installation on its own thread and answers at once.
void restart(Invocation&& call, Guard guard) {
  ipc::run_async(std::move(call), [guard](Invocation&& inv) {
    if (auto ok = guard(inv); !ok) return ipc::reject(inv, ok.error());
    ipc::App& app = *inv.app;
    if (update_status_get(app).state != UpdateState::ready)
      return ipc::reject(inv, ipc::invalid_request("no update is waiting"));
    if (auto job = running_job(app)) return ipc::resolve(inv, restart_outcome_json(RestartOutcome{job}));
    if (update_begin_install(app)) {
      try {
        std::thread([&app] { install_waiting_update(app, true); }).detach();
      } catch (const std::system_error& e) {
        std::fprintf(stderr, "updates: the installer thread did not start: %s\n", e.what());
      }
    }
    ipc::resolve(inv, restart_outcome_json(RestartOutcome{}));
  });
}

void update_status(Invocation&& inv) { answer_status(std::move(inv), ipc::require_main_window); }
void settings_update_status(Invocation&& inv) { answer_status(std::move(inv), ipc::require_settings_window); }
void update_restart(Invocation&& inv) { restart(std::move(inv), ipc::require_main_window); }
void settings_update_restart(Invocation&& inv) { restart(std::move(inv), ipc::require_settings_window); }

void settings_update_check(Invocation&& call) {
  ipc::run_async(std::move(call), [](Invocation&& inv) {
    if (auto ok = ipc::require_settings_window(inv); !ok) return ipc::reject(inv, ok.error());
    ipc::App* app = inv.app;
    auto status = ipc::run_blocking([app] { return update_check(*app, true); });
    if (!status) return ipc::reject(inv, status.error());
    ipc::resolve(inv, nlohmann::json(*status));
  });
}

constexpr std::array kCommandsRows = {
    ipc::CommandRow{"update_status", ipc::CommandKind::async, update_status},
    ipc::CommandRow{"update_restart", ipc::CommandKind::async, update_restart},
    ipc::CommandRow{"settings_update_status", ipc::CommandKind::async, settings_update_status},
    ipc::CommandRow{"settings_update_check", ipc::CommandKind::async, settings_update_check},
    ipc::CommandRow{"settings_update_restart", ipc::CommandKind::async, settings_update_restart},
};

}  // namespace

std::span<const ipc::CommandRow> updates_command_rows() { return kCommandsRows; }

}  // namespace tarno::app::updates
