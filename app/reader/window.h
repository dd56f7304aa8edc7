// Reader windows: each open book has one window "reader-" + session id, made
// hidden with the file's name as its title and shown once its page has
// loaded. Its events come here: a close request asks the page to save and
// close (and closes the window after 3 seconds regardless), full screen is
// marked on the page's root element, and the destroyed window ends its
// session (a library book tells the main window to refresh).
#pragma once

#include <chrono>
#include <string>

#include <tl/expected.hpp>

#include "app/ipc/app.h"
#include "platform/shell.h"

namespace tarno::app::reader {

// How long a page gets to save and close before its window is destroyed:
// longer than the page's own save budget (4 s), so its last position and
// reading time are written before the window goes.
inline constexpr std::chrono::milliseconds kCloseFallback{5000};

// Asks the shell for the window. Errors: the shell's text.
[[nodiscard]] tl::expected<void, std::string> reader_window_open(ipc::App& app, const std::string& session_id,
                                                                 const std::string& title);

// The window event handler of reader windows; other labels are ignored.
void reader_window_event(ipc::App& app, const std::string& label, platform::WindowEvent event);

// The script that sets or removes the full-screen mark of a page.
[[nodiscard]] std::string fullscreen_mark_script(bool on);

}  // namespace tarno::app::reader
