#include "app/shell/window_hooks.h"

#include <array>
#include <cstdio>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "app/events/app_event.h"
#include "app/library/import_flow.h"
#include "app/reader/window.h"
#include "base/ascii.h"
#include "base/utf8.h"

namespace tarno::app::shell {
namespace {

// Pictures dropped on the main window belong to the page (a cover, say).
constexpr std::array<std::string_view, 11> kPictureExtensions = {"avif", "bmp", "gif", "heic", "heif", "jpeg",
                                                                 "jpg",  "png", "tif", "tiff", "webp"};
constexpr std::size_t kLongestExtension = 15;

std::mutex check_mutex;
SendQuitCheck& current_check() {
  static SendQuitCheck check;
  return check;
}

// The text after the last dot of the last path component; a name that only
// starts with a dot (".png") has none.
std::optional<std::string_view> extension_of(std::string_view path) {
  std::size_t slash = path.find_last_of('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  std::size_t dot = name.find_last_of('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return std::nullopt;
  return name.substr(dot + 1);
}

}  // namespace

bool is_picture_path(std::string_view path) {
  auto ext = extension_of(path);
  if (!ext || ext->size() > kLongestExtension || !base::valid_utf8(*ext)) return false;
  const std::string lower = base::ascii_lower(*ext);
  for (std::string_view known : kPictureExtensions)
    if (lower == known) return true;
  return false;
}

bool only_pictures(const std::vector<std::string>& paths) {
  if (paths.empty()) return false;
  for (const std::string& path : paths)
    if (!is_picture_path(path)) return false;
  return true;
}

void import_dropped_paths(ipc::App& app, const std::vector<std::string>& paths) {
  auto started = library::import_start(app, paths);
  if (!started) std::fprintf(stderr, "import of dropped files: %s\n", started.error().message.c_str());
}

void on_files_dropped(ipc::App& app, const std::string& label, const std::vector<std::string>& paths) {
  if (label != "main" || paths.empty() || only_pictures(paths)) return;
  // The event loop never waits for the import: it may first save the
  // waiting list or open a job in a large library.
  try {
    std::thread([&app, paths] { import_dropped_paths(app, paths); }).detach();
  } catch (const std::system_error& e) {
    std::fprintf(stderr, "import of dropped files: the thread did not start: %s\n", e.what());
  }
}

void set_send_quit_check(SendQuitCheck check) {
  std::lock_guard lock(check_mutex);
  current_check() = std::move(check);
}

bool on_close_requested(ipc::App& app, const std::string& label) {
  if (label != "main") return false;
  SendQuitCheck check;
  {
    std::lock_guard lock(check_mutex);
    check = current_check();
  }
  if (!check) return false;
  std::optional<nlohmann::json> send = check(app);
  if (!send) return false;
  ipc::app_event_emit(app, events::AppEvent::of_json(events::EventKind::send_quit_asked, std::move(*send)));
  return true;
}

void on_main_window_event(ipc::App& app, const std::string& label, platform::WindowEvent event) {
  if (label != "main") return;
  if (event != platform::WindowEvent::fullscreen_on && event != platform::WindowEvent::fullscreen_off) return;
  (void)app.shell().evaluate_script(label,
                                    reader::fullscreen_mark_script(event == platform::WindowEvent::fullscreen_on));
}

void paint_main_window_background(ipc::App& app) {
  platform::Shell& shell = app.shell();
  if (!shell.has_window("main")) return;
  const bool dark = shell.is_dark("main").value_or(false);
  (void)shell.set_background("main", dark ? kDarkBackground : kLightBackground);
}

}  // namespace tarno::app::shell
