// The desktop shell on Linux: a GtkApplication (single instance) with one
// WebKitGTK web view per window, our pages served from the embedded assets
// under our own scheme with the shell's security policy, the command bridge
// in the top frame of those pages only, events delivered by script, the
// "tabook" and "tbcover" schemes answered by handlers the application sets,
// native dialogs and the file manager.
//
//   GtkShell shell(std::move(config));
//   shell.set_callbacks(std::move(callbacks));   // commands, run events
//   return shell.run(argc, argv);                 // the GTK loop; exit status
//
// Window questions, dialogs and exit requests may come from any thread; they
// are carried to the main loop. Callbacks run on the main thread.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/gtk/main_thread.h"
#include "platform/scheme.h"
#include "platform/shell.h"

namespace tarno::platform::gtk {

// Bytes of one embedded asset ("index.html", "assets/x.js"); nullopt: none.
using AssetSource = std::function<std::optional<std::string>(std::string_view path)>;

// One command call from a page, for the application's command handler.
struct CommandCall {
  std::string window;  // label of the calling window
  std::string name;
  nlohmann::json args;
  std::optional<std::string> raw;  // a raw call's body bytes (args unused)
  std::vector<std::pair<std::string, std::string>> headers;
  // Delivers the answer to the page's pending call; call once, any thread.
  std::function<void(bool ok, nlohmann::json value)> answer;
};

struct ShellConfig {
  std::string application_id = "app.tarnobooks.TarnoBooks";
  AssetSource assets;
  std::string content_policy;                     // sent with every page of ours; empty: none
  SchemeHandler book_scheme = scheme_not_found;   // "tabook"
  SchemeHandler cover_scheme = scheme_not_found;  // "tbcover"
  // One line on standard error per answered command, per page that finished
  // loading and per launch handed over by another copy of the program (for
  // process tests).
  bool trace = false;
};

struct ShellCallbacks {
  // Every command call whose name does not begin with "plugin:". Answers
  // false when it does not know the name; the shell then answers
  // "Command <name> not found" itself.
  std::function<bool(CommandCall&&)> on_command;
  // Once, in the first instance, after the main window exists and before
  // the first command is taken.
  std::function<void()> on_ready;
  // A later launch handed over its arguments (program path first) and folder.
  std::function<void(std::vector<std::string> args, std::string cwd)> on_second_launch;
  // Quit asked (no code: the user closed the last window). True holds it back.
  std::function<bool(std::optional<int> code)> on_exit_requested;
  // The loop is ending: shut down long jobs.
  std::function<void()> on_exit;
  // Files opened with the application from the desktop.
  std::function<void(std::vector<std::string> uris)> on_opened;
  // The application was activated again without files.
  std::function<void(bool has_visible_windows)> on_reopen;
  // Close requests and destruction of reader windows; full-screen changes of
  // every window (and full screen again when a page of a full-screen window
  // has loaded).
  std::function<void(const std::string& label, WindowEvent event)> on_window_event;
  // Files (local paths, in the order given) were dropped on a window of
  // ours. The window's page still sees the drop as well.
  std::function<void(const std::string& label, std::vector<std::string> paths)> on_files_dropped;
  // The user asked to close the window "main" or "settings". True holds the
  // close back (the window stays open).
  std::function<bool(const std::string& label)> on_close_requested;
};

class GtkShell final : public Shell {
 public:
  explicit GtkShell(ShellConfig config);
  ~GtkShell() override;
  GtkShell(const GtkShell&) = delete;
  GtkShell& operator=(const GtkShell&) = delete;

  // REQUIRES: called before `run`.
  void set_callbacks(ShellCallbacks callbacks);

  // Opens the display and runs the application until it quits. Returns the
  // exit status: the code of the exit request, or the first instance's
  // answer when this launch handed over to a running one.
  // Fails with "platform.display" when no display can be opened.
  [[nodiscard]] base::Result<int> run(int argc, char** argv);

  bool emit_to(std::string_view label, const std::string& envelope_json) override;
  void request_exit(int code) override;
  void show_main_window() override;
  std::optional<bool> is_maximized(std::string_view label) override;
  std::optional<bool> is_focused(std::string_view label) override;
  std::optional<bool> is_minimized(std::string_view label) override;
  bool has_window(std::string_view label) override;
  bool open_window(std::string_view label) override;
  bool open_reader_window(std::string_view label, std::string_view title, int cascade) override;
  [[nodiscard]] Result<void> destroy_window(std::string_view label) override;
  bool evaluate_script(std::string_view label, const std::string& script) override;
  std::optional<std::string> page_url(std::string_view label) override;
  bool run_page_script(std::string_view label, const std::string& script) override;
  std::optional<bool> is_visible(std::string_view label) override;
  void show_window(std::string_view label) override;
  std::optional<bool> is_dark(std::string_view label) override;
  bool set_background(std::string_view label, Rgba colour) override;
  std::optional<bool> confirm(std::string_view label, const std::string& title, const std::string& text) override;
  std::optional<std::string> choose_folder(std::string_view label) override;
  std::vector<std::string> choose_files(std::string_view label, bool multiple,
                                        const std::vector<std::string>& extensions) override;
  [[nodiscard]] Result<void> show_in_file_manager(const std::string& path) override;
  [[nodiscard]] Result<void> open_with_default_app(const std::string& path, const std::string& mime_type) override;
  std::optional<std::string> choose_save_file(std::string_view label, const std::string& filter_name,
                                              const std::string& extension, const std::string& proposed_name) override;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace tarno::platform::gtk
