// What the back end may ask of the desktop shell: deliver an event to a
// window, window questions, the exit request, native dialogs and the file
// manager. One GTK/WebKitGTK implementation (gtk_shell) and one headless
// implementation for tests and tools (headless_shell).
// All methods may be called from any thread; implementations post to the
// event loop where they need it and wait for the answer.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace tarno::platform {

using base::Result;

// What happens to a window that its owner may want to hear of.
enum class WindowEvent {
  close_requested,  // the user asked to close a reader window; it stays open
  destroyed,
  fullscreen_on,
  fullscreen_off,
};

// A colour, 0-255 per channel.
struct Rgba {
  unsigned char red = 0, green = 0, blue = 0, alpha = 255;
  bool operator==(const Rgba&) const = default;
};

class Shell {
 public:
  virtual ~Shell() = default;

  // Sends one event envelope ({"event": name, "payload": body}, already JSON
  // text) to the web view of the window `label`. False when no such window.
  virtual bool emit_to(std::string_view label, const std::string& envelope_json) = 0;

  // Asks the event loop to end with `code`; the run-event callback sees the
  // request first and may hold it back.
  virtual void request_exit(int code) = 0;

  // Shows, de-minimises and focuses the window labelled "main".
  virtual void show_main_window() = 0;

  // Window questions; nullopt when the window does not exist or cannot answer.
  virtual std::optional<bool> is_maximized(std::string_view label) = 0;
  virtual std::optional<bool> is_focused(std::string_view label) = 0;
  virtual std::optional<bool> is_minimized(std::string_view label) = 0;
  virtual bool has_window(std::string_view label) = 0;

  // Opens the window `label` with its page ("main", "settings" or a reader
  // window), or brings it forward when it is open already. False when the
  // label names no window kind or the shell has no windows.
  virtual bool open_window(std::string_view label) {
    (void)label;
    return false;
  }

  // Opens a reader window ("reader-" + session id) hidden, titled `title`;
  // it is shown once its page has loaded, or after 5 seconds at the latest,
  // moved `cascade` × 28 points right of and below where it was placed.
  // Its close requests are held back and reported as events.
  virtual bool open_reader_window(std::string_view label, std::string_view title, int cascade) {
    (void)title;
    (void)cascade;
    return open_window(label);
  }

  // Destroys the window at once (no close request). Errors: "platform.window"
  // when there is no such window or no event loop.
  [[nodiscard]] virtual Result<void> destroy_window(std::string_view label) {
    (void)label;
    return base::fail("platform.window", "no windows");
  }

  // Hands `script` to the window's page without waiting for it; false when
  // there is no such window.
  virtual bool evaluate_script(std::string_view label, const std::string& script) {
    (void)label;
    (void)script;
    return false;
  }

  // The address of the page the window `label` shows; nullopt when there is
  // no such window. May wait for the event loop; never call it from there.
  virtual std::optional<std::string> page_url(std::string_view label) {
    (void)label;
    return std::nullopt;
  }

  // Evaluates `script` in the page of window `label` (page hooks of reader
  // windows, which listen to no events). False when there is no such window;
  // the page's own failures are not reported.
  virtual bool run_page_script(std::string_view label, const std::string& script) {
    (void)label;
    (void)script;
    return false;
  }

  // Whether the window `label` is shown; nullopt when it does not exist.
  virtual std::optional<bool> is_visible(std::string_view label) {
    (void)label;
    return std::nullopt;
  }

  // Shows the window `label` where it is, without moving or focusing it.
  virtual void show_window(std::string_view label) { (void)label; }

  // Whether the window `label` currently shows the dark appearance; nullopt
  // when there is no such window or it cannot tell.
  virtual std::optional<bool> is_dark(std::string_view label) {
    (void)label;
    return std::nullopt;
  }

  // Paints the window `label` and its web view in `colour` (seen until and
  // behind the page). False when there is no such window.
  virtual bool set_background(std::string_view label, Rgba colour) {
    (void)label;
    (void)colour;
    return false;
  }

  // A modal OK/Cancel message dialog attached to window `label` with the
  // system's own button captions. Blocks the calling thread, never the event
  // loop's. True for OK; nullopt when the shell has no dialogs.
  virtual std::optional<bool> confirm(std::string_view label, const std::string& title, const std::string& text) {
    (void)label;
    (void)title;
    (void)text;
    return std::nullopt;
  }

  // Native folder chooser attached to window `label` (free-standing when the
  // window is gone). Blocks the calling thread, never the event loop's.
  // Answer: the chosen location as a path or a URL; nullopt when cancelled.
  virtual std::optional<std::string> choose_folder(std::string_view label) = 0;

  // Native file chooser for opening files; `extensions` filters by suffix.
  virtual std::vector<std::string> choose_files(std::string_view label, bool multiple,
                                                const std::vector<std::string>& extensions) = 0;

  // Opens a file-manager window showing `path` selected in its parent.
  [[nodiscard]] virtual Result<void> show_in_file_manager(const std::string& path) = 0;

  // Opens the regular file `path` with the desktop's default application for
  // `mime_type`. The type is the caller's (a book format's type), never one
  // guessed from the file's content, so an executable or a launcher file
  // named like a book is never run. Errors: "platform.open" with the reason.
  [[nodiscard]] virtual Result<void> open_with_default_app(const std::string& path, const std::string& mime_type) {
    (void)path;
    (void)mime_type;
    return base::fail("platform.open", "no desktop application launcher");
  }

  // Native save chooser attached to window `label`: one file type named
  // `filter_name` with `extension`, `proposed_name` filled in; asks before
  // replacing. Blocks the calling thread. Answer: the chosen location (path or
  // URL); nullopt when cancelled.
  virtual std::optional<std::string> choose_save_file(std::string_view label, const std::string& filter_name,
                                                      const std::string& extension, const std::string& proposed_name) {
    (void)label;
    (void)filter_name;
    (void)extension;
    (void)proposed_name;
    return std::nullopt;
  }
};

}  // namespace tarno::platform
