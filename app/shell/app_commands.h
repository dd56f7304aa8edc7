// The application's own four commands: get_app_info (what the pages need to
// know about this build), app_quit, app_show_data_folder (main window only)
// and window_caption (the calling window's title-bar state, answered at once).
#pragma once

#include <span>

#include <nlohmann/json.hpp>

#include "app/ipc/app_state.h"
#include "app/ipc/invocation.h"

namespace tarno::app::shell {

// The answer of get_app_info for `state`.
[[nodiscard]] nlohmann::json app_info_json(const ipc::AppState& state);

void get_app_info(ipc::Invocation&& inv);
void app_quit(ipc::Invocation&& inv);
void app_show_data_folder(ipc::Invocation&& inv);
void window_caption(ipc::Invocation&& inv);

// The rows of the four commands, in registration order.
[[nodiscard]] std::span<const ipc::CommandRow> app_command_rows();

}  // namespace tarno::app::shell
