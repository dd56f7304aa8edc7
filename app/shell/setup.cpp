// The minimal set-up: version text, data folders, AppState and the device records.

#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "app/books/file_actions.h"
#include "app/devices/startup.h"
#include "app/edit/embed.h"
#include "app/library/library_open.h"
#include "app/devices/state.h"
#include "app/ipc/app_state.h"
#include "app/ipc/version.h"
#include "settings/data_dir.h"
#include "app/shell/assembly.h"
#include "app/shell/device_copies.h"
#include "app/library/import_waiting.h"
#include "app/library/startup.h"
#include "app/library/state.h"
#include "app/library/wiring.h"
#include "app/reader/open.h"
#include "app/shell/opened_files.h"
#include "app/shell/window_hooks.h"
#include "app/updates/flow.h"
#include "app/updates/state.h"

#ifndef TARNO_VERSION
#error "TARNO_VERSION must name the package version"
#endif

namespace tarno::app::shell {
namespace fs = std::filesystem;
namespace {

constexpr const char* kAppFolder = "TarnoBooks";

// HOME when set and non-empty, else the account record's home folder.
std::optional<fs::path> home_folder() {
  if (const char* home = std::getenv("HOME"); home && *home) return fs::path(home);
  std::vector<char> buffer(16384);
  passwd record{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &record, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir &&
      *found->pw_dir)
    return fs::path(found->pw_dir);
  return std::nullopt;
}

}  // namespace

void run_setup(ipc::App& app, const std::vector<std::string>& launch_args, const fs::path& launch_cwd) {
  ipc::set_app_version(TARNO_VERSION);
  // A book read from the library opens in a reader window of its own, its
  // session linked to the book's file row.
  books::reader_opener_set([](ipc::App& app, const books::ReaderOpenRequest& request) -> books::IpcResult<bool> {
    auto id = reader::reader_open_path(
        app, request.path.string(),
        reader::LibraryLink{request.file_id, request.root, request.book_id, request.derived_from}, true);
    if (!id) return tl::unexpected(id.error());
    return true;
  });

  // A finished metadata-writing report belongs to the library it ran in.
  library::library_switch_hook_set([](ipc::App& app) { edit::library_switch_reset_embed(app); });

  settings::DataDirs dirs = settings::resolve_data_dirs();
  ipc::AppState state;
  state.data_dir = dirs.data;
  state.cache_dir = dirs.cache;
  // Every library opened with this data folder shares one cover cache
  // (covers, thumbnails and the per-library key lists the sweep reads).
  state.cover_cache_dir = dirs.cache;
  state.data_dir_overridden = dirs.overridden;
  if (dirs.overridden) {
    state.default_library_dir = dirs.data / kAppFolder;
  } else {
    auto home = home_folder();
    if (!home) {
      std::fprintf(stderr, "error while building Tarno Books: unknown path: the home folder cannot be found\n");
      std::exit(101);
    }
    state.default_library_dir = *home / kAppFolder;
  }

  auto created = settings::ensure_private_dir(state.data_dir);
  state.data_dir_ready = created.has_value();
  if (!created)
    std::fprintf(stderr, "data folder %s unavailable: %s\n", state.data_dir.c_str(), created.error().message.c_str());

  fs::path data_dir = state.data_dir;
  fs::path cache_dir = state.cache_dir;
  bool ready = state.data_dir_ready;
  // A second run keeps the first AppState.
  (void)app.states().try_add(std::make_shared<ipc::AppState>(std::move(state)));
  paint_main_window_background(app);
  device_copies_sweep_at_start(cache_dir);
  if (auto* known_devices = app.states().find<devices::DevicesState>()) {
    std::lock_guard lock(known_devices->mutex);
    devices::devices_startup(*known_devices, data_dir, ready);
  }
  // The full application registers every feature state first; a bare App
  // (some tests) only gets the folders.
  if (!app.states().find<updates::UpdatesState>() || !app.states().find<library::LibraryState>()) return;
  library::import_waiting_restore(app, data_dir, ready);
  library::library_wiring_install(app);
  set_opened_files_import(library::opened_files_import);
  if (ready) updates::update_start(app, data_dir, cache_dir);
  // The library recorded in the settings is opened by a thread of its own, so
  // the window comes up while a large library opens.
  try {
    std::thread([&app, args = launch_args, cwd = launch_cwd] { library::library_startup(app, args, cwd); }).detach();
  } catch (const std::system_error& e) {
    std::fprintf(stderr, "library: the opening thread did not start: %s\n", e.what());
  }
}

}  // namespace tarno::app::shell
