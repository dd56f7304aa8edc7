// Inside of GtkShell, shared by its source files. Everything here is used on
// the main thread only, except `windows` (under `windows_mutex`) and `main`.
//
// Invariants:
//  1. A Window is in `windows` from its creation until its GtkWindow is
//     destroyed; its secret never leaves the process except inside the top
//     frame's bridge script.
//  2. Command calls are taken only from the web view's own pages, and only
//     with the web view's secret (see on_script_message).
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "platform/gtk/gtk_shell.h"

namespace tarno::platform::gtk {

struct Window {
  std::string label;
  std::string secret;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* content = nullptr;
  bool fullscreen = false;  // last full-screen state reported
  guint reveal_source = 0;  // a reader window's late reveal, while pending
  int cascade = 0;          // a reader window's offset steps, applied when first shown
  // The files of the drag over this window, as its uri-list arrived; handed
  // on once when the drag is dropped (see gtk_drop.cpp).
  std::vector<std::string> drag_paths;
  bool drag_inside = false;   // between the drag's first motion and its leave
  bool drag_dropped = false;  // dropped, its files not yet handed on
};

struct GtkShell::Impl {
  ShellConfig config;
  ShellCallbacks callbacks;
  MainThread main;
  GtkApplication* app = nullptr;
  WebKitWebContext* context = nullptr;
  bool started = false;   // the first instance's windows exist
  bool quitting = false;  // an exit request went through
  int exit_code = 0;
  guint reveal_source = 0;  // the main window's late reveal, while pending

  std::mutex windows_mutex;
  std::map<std::string, std::unique_ptr<Window>, std::less<>> windows;

  // Main thread only.
  Window* find(std::string_view label);
  Window* create_window(std::string_view label, std::string_view title = {});
  void window_destroyed(Window* window);
  void exit_requested(std::optional<int> code);
  void present(std::string_view label);
};

// gtk_pages.cpp: schemes, the bridge and the page script dialogs.
void register_schemes(GtkShell::Impl& impl);
void install_bridge(GtkShell::Impl& impl, Window& window);
void connect_page_signals(GtkShell::Impl& impl, Window& window);

// gtk_drop.cpp: files dropped on a window reach on_files_dropped.
void connect_drop_signals(GtkShell::Impl& impl, Window& window);
// The local paths of a drag's uri-list, in order; locations that are not
// files on this computer ("http:", "file://other-host/...") are left out.
std::vector<std::string> local_paths_of_uris(const std::vector<std::string>& uris);

// The label of a web view made by the shell; empty for others.
std::string label_of(WebKitWebView* view);

}  // namespace tarno::platform::gtk
