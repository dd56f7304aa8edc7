// Life of the GTK application and its windows:
//
//   run ──gtk_init──► startup (web context, schemes, hold)
//       ──command-line (first) ──► "main" window made hidden ─► on_ready
//       ──command-line (later launch) ──► on_second_launch
//       ──page finished loading ──► window shown and focused
//       ──last window destroyed / request_exit ──► exit_requested
//             ──held back──► keeps running
//             ──let through──► g_application_quit ─► on_exit ─► exit status
#include "platform/gtk/gtk_shell.h"

#include <cstdio>
#include <utility>

#include "platform/app_pages.h"
#include "platform/gtk/gtk_shell_impl.h"
#include "platform/page_bridge.h"

namespace tarno::platform::gtk {

namespace {

constexpr int kRevealAfterSeconds = 5;  // a page that never finishes still gets its window shown

struct WindowSize {
  int width;
  int height;
};

WindowSize default_size(std::string_view label) {
  if (label == "settings") return {860, 640};
  if (is_reader_label(label)) return {1000, 760};
  return {1280, 820};
}

void report(GtkShell::Impl& impl, const std::string& label, WindowEvent event) {
  if (impl.callbacks.on_window_event) impl.callbacks.on_window_event(label, event);
}

// A reader window's close is held back: its owner asks the page to save and
// close, and destroys the window itself when the page does not.
gboolean on_reader_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* window = static_cast<Window*>(data);
  auto* impl = static_cast<GtkShell::Impl*>(g_object_get_data(G_OBJECT(window->window), "tarno-shell"));
  if (!impl->callbacks.on_window_event) return FALSE;
  report(*impl, window->label, WindowEvent::close_requested);
  return TRUE;
}

// The main and settings windows ask the application first; it may keep the
// window open (a send to a device that must not be cut off).
gboolean on_window_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* window = static_cast<Window*>(data);
  auto* impl = static_cast<GtkShell::Impl*>(g_object_get_data(G_OBJECT(window->window), "tarno-shell"));
  return impl->callbacks.on_close_requested && impl->callbacks.on_close_requested(window->label) ? TRUE : FALSE;
}

// Full-screen changes are reported for every window: reader pages and the
// main page mark themselves.
gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  auto* window = static_cast<Window*>(data);
  auto* impl = static_cast<GtkShell::Impl*>(g_object_get_data(G_OBJECT(window->window), "tarno-shell"));
  const bool now = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  if (now != window->fullscreen) {
    window->fullscreen = now;
    report(*impl, window->label, now ? WindowEvent::fullscreen_on : WindowEvent::fullscreen_off);
  }
  return FALSE;
}

// A reader page that never finishes loading still gets its window shown.
gboolean reveal_reader_later(gpointer data) {
  auto* window = static_cast<Window*>(data);
  window->reveal_source = 0;
  auto* impl = static_cast<GtkShell::Impl*>(g_object_get_data(G_OBJECT(window->window), "tarno-shell"));
  if (!gtk_widget_get_visible(window->window)) impl->present(window->label);
  return G_SOURCE_REMOVE;
}

GtkShell::Impl& impl_of(gpointer data) { return *static_cast<GtkShell::Impl*>(data); }

void on_startup(GApplication* app, gpointer data) {
  auto& impl = impl_of(data);
  impl.context = webkit_web_context_new();
  register_schemes(impl);
  // Closing every window asks whether to quit (exit_requested) instead of
  // ending the application behind the back end's back.
  g_application_hold(app);
  impl.main.set_running(true);
}

gboolean reveal_main_later(gpointer data) {
  auto& impl = impl_of(data);
  impl.reveal_source = 0;
  if (Window* main = impl.find("main"); main && !gtk_widget_get_visible(main->window)) impl.present("main");
  return G_SOURCE_REMOVE;
}

std::vector<std::string> arguments_of(GApplicationCommandLine* command_line) {
  int argc = 0;
  gchar** argv = g_application_command_line_get_arguments(command_line, &argc);
  std::vector<std::string> args(argv, argv + argc);
  g_strfreev(argv);
  return args;
}

int on_command_line(GApplication*, GApplicationCommandLine* command_line, gpointer data) {
  auto& impl = impl_of(data);
  if (!impl.started) {
    impl.started = true;
    impl.create_window("main");
    impl.reveal_source = g_timeout_add_seconds(kRevealAfterSeconds, reveal_main_later, &impl);
    if (impl.callbacks.on_ready) impl.callbacks.on_ready();
    return 0;
  }
  const char* cwd = g_application_command_line_get_cwd(command_line);
  auto args = arguments_of(command_line);
  if (impl.config.trace) std::fprintf(stderr, "launch: %zu arguments from %s\n", args.size(), cwd ? cwd : "?");
  if (impl.callbacks.on_second_launch) {
    impl.callbacks.on_second_launch(std::move(args), cwd ? cwd : "");
  } else {
    impl.present("main");
  }
  return 0;
}

void on_open(GApplication*, GFile** files, gint count, gchar*, gpointer data) {
  auto& impl = impl_of(data);
  std::vector<std::string> uris;
  for (gint i = 0; i < count; ++i) {
    gchar* uri = g_file_get_uri(files[i]);
    uris.emplace_back(uri);
    g_free(uri);
  }
  if (impl.callbacks.on_opened) impl.callbacks.on_opened(std::move(uris));
}

void on_activate(GApplication*, gpointer data) {
  auto& impl = impl_of(data);
  bool visible = false;
  {
    std::lock_guard lock(impl.windows_mutex);
    for (const auto& [label, window] : impl.windows) visible = visible || gtk_widget_get_visible(window->window);
  }
  if (impl.callbacks.on_reopen) impl.callbacks.on_reopen(visible);
}

void on_window_destroy(GtkWidget*, gpointer data) {
  auto* window = static_cast<Window*>(data);
  auto* impl = static_cast<GtkShell::Impl*>(g_object_get_data(G_OBJECT(window->window), "tarno-shell"));
  impl->window_destroyed(window);
}

}  // namespace

Window* GtkShell::Impl::find(std::string_view label) {
  std::lock_guard lock(windows_mutex);
  auto it = windows.find(label);
  return it == windows.end() ? nullptr : it->second.get();
}

Window* GtkShell::Impl::create_window(std::string_view label, std::string_view title) {
  auto page = page_for_label(label);
  if (!page || !app || !context) return nullptr;
  if (Window* open = find(label)) return open;
  auto secret = make_bridge_secret();
  if (!secret) {
    std::fprintf(stderr, "window %.*s not opened: %s\n", static_cast<int>(label.size()), label.data(),
                 secret.error().message.c_str());
    return nullptr;
  }
  auto owned = std::make_unique<Window>();
  Window& window = *owned;
  window.label = std::string(label);
  window.secret = std::move(*secret);
  window.content = webkit_user_content_manager_new();
  install_bridge(*this, window);
  window.view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", window.content, nullptr));
  g_object_set_data_full(G_OBJECT(window.view), "tarno-label", g_strdup(window.label.c_str()), g_free);
  connect_page_signals(*this, window);

  window.window = gtk_application_window_new(app);
  gtk_window_set_title(GTK_WINDOW(window.window), std::string(title.empty() ? page->title : title).c_str());
  auto size = default_size(label);
  gtk_window_set_default_size(GTK_WINDOW(window.window), size.width, size.height);
  if (is_reader_label(label)) {
    GdkGeometry least{};
    least.min_width = 420;
    least.min_height = 360;
    gtk_window_set_geometry_hints(GTK_WINDOW(window.window), nullptr, &least, GDK_HINT_MIN_SIZE);
    g_signal_connect(window.window, "delete-event", G_CALLBACK(on_reader_delete), &window);
    window.reveal_source = g_timeout_add_seconds(kRevealAfterSeconds, reveal_reader_later, &window);
  } else {
    g_signal_connect(window.window, "delete-event", G_CALLBACK(on_window_delete), &window);
  }
  g_signal_connect(window.window, "window-state-event", G_CALLBACK(on_window_state), &window);
  connect_drop_signals(*this, window);
  gtk_container_add(GTK_CONTAINER(window.window), GTK_WIDGET(window.view));
  gtk_widget_show(GTK_WIDGET(window.view));
  g_object_set_data(G_OBJECT(window.window), "tarno-shell", this);
  g_signal_connect(window.window, "destroy", G_CALLBACK(on_window_destroy), &window);
  {
    std::lock_guard lock(windows_mutex);
    windows.emplace(window.label, std::move(owned));
  }
  // Shown once its page has finished loading (connect_page_signals).
  std::string uri = std::string(kAppOrigin) + "/" + std::string(page->asset);
  webkit_web_view_load_uri(window.view, uri.c_str());
  return &window;
}

void GtkShell::Impl::window_destroyed(Window* window) {
  std::unique_ptr<Window> owned;
  bool last = false;
  {
    std::lock_guard lock(windows_mutex);
    auto it = windows.find(window->label);
    if (it == windows.end() || it->second.get() != window) return;
    owned = std::move(it->second);
    windows.erase(it);
    last = windows.empty();
  }
  if (owned->reveal_source) g_source_remove(owned->reveal_source);
  g_signal_handlers_disconnect_by_data(owned->view, owned.get());
  g_signal_handlers_disconnect_by_data(owned->content, owned.get());
  g_object_unref(owned->content);
  if (is_reader_label(owned->label)) report(*this, owned->label, WindowEvent::destroyed);
  // The settings window belongs to the main window and goes with it.
  if (owned->label == "main") {
    if (Window* settings = find("settings")) gtk_widget_destroy(settings->window);
  }
  if (last && !quitting) exit_requested(std::nullopt);
}

void GtkShell::Impl::exit_requested(std::optional<int> code) {
  if (quitting) return;
  if (callbacks.on_exit_requested && callbacks.on_exit_requested(code)) return;
  quitting = true;
  exit_code = code.value_or(0);
  g_application_quit(G_APPLICATION(app));
}

void GtkShell::Impl::present(std::string_view label) {
  Window* window = find(label);
  if (!window) return;
  const bool first = !gtk_widget_get_visible(window->window);
  gtk_widget_show(window->window);
  // Each further reader window sits 28 points right of and below the place
  // it was given, so that windows opened one after another stay visible.
  if (first && window->cascade > 0) {
    int x = 0;
    int y = 0;
    gtk_window_get_position(GTK_WINDOW(window->window), &x, &y);
    const int offset = window->cascade * 28;
    gtk_window_move(GTK_WINDOW(window->window), x + offset, y + offset);
    window->cascade = 0;
  }
  gtk_window_deiconify(GTK_WINDOW(window->window));
  gtk_window_present(GTK_WINDOW(window->window));
}

GtkShell::GtkShell(ShellConfig config) : impl_(std::make_unique<Impl>()) { impl_->config = std::move(config); }

// Windows still open lose their ties to this object before it goes: their
// signals would otherwise reach freed memory.
GtkShell::~GtkShell() {
  if (impl_->reveal_source) g_source_remove(impl_->reveal_source);
  std::map<std::string, std::unique_ptr<Window>, std::less<>> windows;
  {
    std::lock_guard lock(impl_->windows_mutex);
    windows.swap(impl_->windows);
  }
  for (auto& [label, window] : windows) {
    if (window->reveal_source) g_source_remove(window->reveal_source);
    g_signal_handlers_disconnect_by_data(window->window, window.get());
    g_signal_handlers_disconnect_by_data(window->view, window.get());
    g_signal_handlers_disconnect_by_data(window->content, window.get());
    gtk_widget_destroy(window->window);
    g_object_unref(window->content);
  }
  if (impl_->app) g_object_unref(impl_->app);
  if (impl_->context) g_object_unref(impl_->context);
}

void GtkShell::set_callbacks(ShellCallbacks callbacks) { impl_->callbacks = std::move(callbacks); }

base::Result<int> GtkShell::run(int argc, char** argv) {
  mark_main_thread();
  if (!gtk_init_check(nullptr, nullptr)) {
    return base::fail("platform.display", "cannot open the display (is DISPLAY or WAYLAND_DISPLAY set?)");
  }
  auto flags = static_cast<GApplicationFlags>(G_APPLICATION_HANDLES_COMMAND_LINE | G_APPLICATION_HANDLES_OPEN);
  impl_->app = gtk_application_new(impl_->config.application_id.c_str(), flags);
  if (!impl_->app) return base::fail("platform.application", "invalid application id " + impl_->config.application_id);
  Impl* impl = impl_.get();
  g_signal_connect(impl->app, "startup", G_CALLBACK(on_startup), impl);
  g_signal_connect(impl->app, "command-line", G_CALLBACK(on_command_line), impl);
  g_signal_connect(impl->app, "open", G_CALLBACK(on_open), impl);
  g_signal_connect(impl->app, "activate", G_CALLBACK(on_activate), impl);
  int status = g_application_run(G_APPLICATION(impl->app), argc, argv);
  impl->main.set_running(false);
  if (!impl->started) return status;  // handed over to the running instance
  if (impl->callbacks.on_exit) impl->callbacks.on_exit();
  return impl->exit_code;
}

bool GtkShell::emit_to(std::string_view label, const std::string& envelope_json) {
  auto script = event_script(envelope_json);
  if (!script || !has_window(label)) return false;
  post_to_main([impl = impl_.get(), label = std::string(label), script = std::move(*script)] {
    if (Window* window = impl->find(label)) {
      webkit_web_view_evaluate_javascript(window->view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                          nullptr, nullptr, nullptr, nullptr);
    }
  });
  return true;
}

void GtkShell::request_exit(int code) {
  if (!impl_->main.running()) return;
  post_to_main([impl = impl_.get(), code] { impl->exit_requested(code); });
}

void GtkShell::show_main_window() {
  if (!impl_->main.running()) return;
  post_to_main([impl = impl_.get()] { impl->present("main"); });
}

namespace {

std::optional<bool> ask(GtkShell::Impl& impl, std::string_view label, bool (*question)(Window&)) {
  return impl.main.call<std::optional<bool>>(
      [&impl, label = std::string(label), question]() -> std::optional<bool> {
        Window* window = impl.find(label);
        if (!window) return std::nullopt;
        return question(*window);
      },
      std::nullopt);
}

bool window_state(Window& window, GdkWindowState state) {
  GdkWindow* gdk = gtk_widget_get_window(window.window);
  return gdk && (gdk_window_get_state(gdk) & state) != 0;
}

}  // namespace

std::optional<bool> GtkShell::is_maximized(std::string_view label) {
  return ask(*impl_, label, [](Window& w) -> bool { return gtk_window_is_maximized(GTK_WINDOW(w.window)); });
}

std::optional<bool> GtkShell::is_focused(std::string_view label) {
  return ask(*impl_, label, [](Window& w) -> bool { return gtk_window_is_active(GTK_WINDOW(w.window)); });
}

std::optional<bool> GtkShell::is_minimized(std::string_view label) {
  return ask(*impl_, label, [](Window& w) { return window_state(w, GDK_WINDOW_STATE_ICONIFIED); });
}

bool GtkShell::has_window(std::string_view label) { return impl_->find(label) != nullptr; }

std::optional<std::string> GtkShell::page_url(std::string_view label) {
  return impl_->main.call<std::optional<std::string>>(
      [impl = impl_.get(), label = std::string(label)]() -> std::optional<std::string> {
        Window* window = impl->find(label);
        if (!window) return std::nullopt;
        const char* uri = webkit_web_view_get_uri(window->view);
        return uri ? std::optional<std::string>(uri) : std::nullopt;
      },
      std::nullopt);
}

bool GtkShell::open_window(std::string_view label) {
  if (!page_for_label(label) || !impl_->main.running()) return false;
  post_to_main([impl = impl_.get(), label = std::string(label)] {
    if (impl->find(label)) {
      impl->present(label);
    } else {
      impl->create_window(label);
    }
  });
  return true;
}

bool GtkShell::open_reader_window(std::string_view label, std::string_view title, int cascade) {
  if (!is_reader_label(label) || !impl_->main.running()) return false;
  return impl_->main.call<bool>(
      [impl = impl_.get(), label = std::string(label), title = std::string(title), cascade] {
        Window* window = impl->create_window(label, title);
        if (window) window->cascade = cascade;
        return window != nullptr;
      },
      false);
}

// The window goes on the loop's next turn: a command that closes its own
// window is answered from inside that window's web view.
Result<void> GtkShell::destroy_window(std::string_view label) {
  if (!impl_->main.running()) return base::fail("platform.window", "the event loop is not running");
  if (!has_window(label)) return base::fail("platform.window", "no window " + std::string(label));
  // At default priority: a busy page keeps idle-priority work waiting.
  post_to_main([impl = impl_.get(), label = std::string(label)] {
    if (Window* window = impl->find(label)) gtk_widget_destroy(window->window);
  });
  return {};
}

bool GtkShell::evaluate_script(std::string_view label, const std::string& script) {
  if (!has_window(label)) return false;
  post_to_main([impl = impl_.get(), label = std::string(label), script] {
    if (Window* window = impl->find(label)) {
      webkit_web_view_evaluate_javascript(window->view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                          nullptr, nullptr, nullptr, nullptr);
    }
  });
  return true;
}

}  // namespace tarno::platform::gtk
