// What the application does when a window's page loads or a native window
// reports something: files dropped on the main window start an import (unless
// they are all pictures, which the page takes itself), the main window's close
// is held back while a send to a device keeps the application from quitting,
// the page learns the window's full-screen mode, and the window is painted in
// its appearance's colour until the page draws.
//
//   callbacks.on_files_dropped = [&app](label, paths) { on_files_dropped(app, label, paths); };
//   callbacks.on_close_requested = [&app](label) { return on_close_requested(app, label); };
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/ipc/app.h"
#include "platform/shell.h"

namespace tarno::app::shell {

// True for a path whose file-name extension is one of the picture extensions
// (avif, bmp, gif, heic, heif, jpeg, jpg, png, tif, tiff, webp), ASCII letters
// compared without regard to case. No extension, one that is not UTF-8 or one
// longer than 15 bytes never matches.
[[nodiscard]] bool is_picture_path(std::string_view path);

// True when every path is a picture (a drop the page handles, e.g. as a
// cover); false for an empty list as well as for any non-picture.
[[nodiscard]] bool only_pictures(const std::vector<std::string>& paths);

// Files were dropped on the window `label`. On "main", unless only pictures
// were dropped, the whole list is imported on a detached thread
// (import_dropped_paths); other windows start nothing. Returns at once.
void on_files_dropped(ipc::App& app, const std::string& label, const std::vector<std::string>& paths);

// Starts or extends the import with `paths` (waiting for a library when none
// is open). A failure is one line "import of dropped files: <message>" on
// stderr; nothing is shown in a window.
void import_dropped_paths(ipc::App& app, const std::vector<std::string>& paths);

// The send that keeps the application from quitting, as its description
// ({id, deviceName, left, done}); nullopt when there is none.
using SendQuitCheck = std::function<std::optional<nlohmann::json>(ipc::App&)>;

// Replaces the check the close guard asks (the send service installs its own;
// until then nothing holds a close back). Empty = none.
void set_send_quit_check(SendQuitCheck check);

// The window `label` asked to close. True = hold the close back: the main
// window while a send is unfinished, after emitting "send-quit-asked" with the
// send's description so that the page can ask the user. Other windows close.
[[nodiscard]] bool on_close_requested(ipc::App& app, const std::string& label);

// A window event: the main window entering or leaving full screen (or its
// page loading while in full screen) marks the page's root element
// ("data-fullscreen"); other windows and events change nothing here.
void on_main_window_event(ipc::App& app, const std::string& label, platform::WindowEvent event);

// The main window's colour before its page draws: #161A17 when the window
// shows the dark appearance, #F6F3EC when light or when it cannot tell.
inline constexpr platform::Rgba kDarkBackground{22, 26, 23, 255};
inline constexpr platform::Rgba kLightBackground{246, 243, 236, 255};

// Paints the "main" window (when there is one) in the colour of its
// appearance; failures are ignored.
void paint_main_window_background(ipc::App& app);

}  // namespace tarno::app::shell
