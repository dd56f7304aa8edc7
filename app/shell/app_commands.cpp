#include "app/shell/app_commands.h"

#include <filesystem>
#include <system_error>

#include "app/events/caption_state.h"
#include "app/ipc/book_formats.h"
#include "app/ipc/command_helpers.h"
#include "app/ipc/version.h"

namespace tarno::app::shell {

using ipc::Invocation;
using ipc::IpcError;
using ipc::Json;

namespace {

// This build runs on Linux; the pages pick platform-specific behaviour by it.
constexpr const char* kOs = "linux";

constexpr ipc::CommandRow kAppCommandsRows[] = {
    {"get_app_info", ipc::CommandKind::async, &get_app_info},
    {"app_quit", ipc::CommandKind::async, &app_quit},
    {"app_show_data_folder", ipc::CommandKind::async, &app_show_data_folder},
    {"window_caption", ipc::CommandKind::sync, &window_caption},
};

tl::expected<void, IpcError> show_data_folder(platform::Shell& shell, const std::filesystem::path& data_dir) {
  std::error_code ec;
  auto canonical = std::filesystem::canonical(data_dir, ec);
  if (ec) return tl::unexpected(ipc::internal_error(ec.message()));
  auto shown = shell.show_in_file_manager(canonical.string());
  if (!shown) return tl::unexpected(ipc::internal_error(shown.error().message));
  return {};
}

}  // namespace

Json app_info_json(const ipc::AppState& state) {
  Json formats = Json::array();
  for (std::string_view ext : ipc::kBookFormats) formats.push_back(ext);
  return Json{{"version", ipc::app_version()},
              {"os", kOs},
              {"dataDirOverridden", state.data_dir_overridden},
              {"features", {{"calibreMigration", true}}},
              {"bookFormats", std::move(formats)}};
}

void get_app_info(Invocation&& inv) {
  ipc::run_async(std::move(inv), [](Invocation&& inv) {
    auto state = ipc::managed_state<ipc::AppState>(inv, "state");
    if (!state) return ipc::reject_text(inv, state.error());
    if (!(*state)->data_dir_ready)
      return ipc::reject(inv, IpcError{ipc::IpcErrorCode::internal, "data folder could not be created",
                                       ipc::IpcErrorDetail::DataDirUnavailable});
    ipc::resolve(inv, app_info_json(**state));
  });
}

void app_quit(Invocation&& inv) {
  ipc::run_async(std::move(inv), [](Invocation&& inv) {
    if (auto ok = ipc::require_main_window(inv); !ok) return ipc::reject(inv, ok.error());
    inv.app->shell().request_exit(0);
    ipc::resolve(inv, nullptr);
  });
}

void app_show_data_folder(Invocation&& inv) {
  ipc::run_async(std::move(inv), [](Invocation&& inv) {
    if (auto ok = ipc::require_main_window(inv); !ok) return ipc::reject(inv, ok.error());
    auto state = ipc::managed_state<ipc::AppState>(inv, "state");
    if (!state) return ipc::reject_text(inv, state.error());
    platform::Shell& shell = inv.app->shell();
    std::filesystem::path data_dir = (*state)->data_dir;
    auto shown = ipc::run_blocking([&shell, data_dir] { return show_data_folder(shell, data_dir); });
    // Flatten: a failed blocking task and a failed request answer alike.
    if (!shown) return ipc::reject(inv, shown.error());
    ipc::answer(inv, std::move(*shown));
  });
}

void window_caption(Invocation&& inv) {
  platform::Shell& shell = inv.app->shell();
  if (!shell.has_window(inv.window))
    return ipc::reject_text(inv, "window_caption: the calling window `" + inv.window + "` has no web view");
  bool maximized = shell.is_maximized(inv.window).value_or(false);
  bool active = shell.is_focused(inv.window).value_or(true);
  // The system draws the title-bar buttons itself: nothing is hovered or pressed.
  ipc::resolve(inv, Json(events::CaptionState{std::nullopt, std::nullopt, maximized, active}));
}

std::span<const ipc::CommandRow> app_command_rows() { return kAppCommandsRows; }

}  // namespace tarno::app::shell
