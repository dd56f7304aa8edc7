// Native file choosers, run on the main loop while the asking thread waits,
// and showing a file in the desktop's file manager.
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "platform/gtk/gtk_shell_impl.h"

namespace tarno::platform::gtk {

namespace {

using Paths = std::vector<std::string>;

// The waiting side of one chooser: filled on the main thread, read by the
// thread that asked.
struct ChooserWait {
  std::mutex mutex;
  std::condition_variable cv;
  bool done = false;
  Paths paths;
};

struct ChooserRequest {
  std::shared_ptr<ChooserWait> wait;
  GtkFileChooserNative* chooser;
};

std::string location_of(GFile* file) {
  // A local path where there is one; a URL for other locations.
  gchar* text = g_file_get_path(file);
  if (!text) text = g_file_get_uri(file);
  std::string out = text ? text : "";
  g_free(text);
  return out;
}

void on_chooser_response(GtkNativeDialog*, gint response, gpointer data) {
  std::unique_ptr<ChooserRequest> request(static_cast<ChooserRequest*>(data));
  Paths paths;
  if (response == GTK_RESPONSE_ACCEPT) {
    GSList* files = gtk_file_chooser_get_files(GTK_FILE_CHOOSER(request->chooser));
    for (GSList* item = files; item; item = item->next) {
      paths.push_back(location_of(G_FILE(item->data)));
      g_object_unref(item->data);
    }
    g_slist_free(files);
  }
  g_object_unref(request->chooser);
  std::lock_guard lock(request->wait->mutex);
  request->wait->paths = std::move(paths);
  request->wait->done = true;
  request->wait->cv.notify_all();
}

// GTK 3 filters match patterns with case: "*.[eE][pP][uU][bB]" for "epub".
std::string any_case_pattern(std::string_view extension) {
  std::string pattern = "*.";
  for (char c : extension) {
    unsigned char u = static_cast<unsigned char>(c);
    if (std::isalpha(u)) {
      pattern += fmt::format("[{}{}]", static_cast<char>(std::tolower(u)), static_cast<char>(std::toupper(u)));
    } else if (c == '*' || c == '?' || c == '[' || c == ']') {
      pattern += fmt::format("[{}]", c);
    } else {
      pattern += c;
    }
  }
  return pattern;
}

struct ChooserKind {
  GtkFileChooserAction action;
  const char* title;
  bool multiple;
  std::vector<std::string> extensions;
  std::string filter_name = {};    // save chooser: the one file type's name
  std::string proposed_name = {};  // save chooser: the name filled in
};

void start_chooser(GtkShell::Impl& impl, const std::string& label, const ChooserKind& kind,
                   std::shared_ptr<ChooserWait> wait) {
  Window* parent = impl.find(label);
  const bool save = kind.action == GTK_FILE_CHOOSER_ACTION_SAVE;
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(kind.title, parent ? GTK_WINDOW(parent->window) : nullptr,
                                                              kind.action, save ? "_Save" : "_Open", "_Cancel");
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), kind.multiple);
  if (save) {
    gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(chooser), TRUE);
    gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(chooser), kind.proposed_name.c_str());
  }
  if (!kind.extensions.empty()) {
    GtkFileFilter* filter = gtk_file_filter_new();
    if (!kind.filter_name.empty()) gtk_file_filter_set_name(filter, kind.filter_name.c_str());
    for (const auto& extension : kind.extensions) {
      gtk_file_filter_add_pattern(filter, any_case_pattern(extension).c_str());
    }
    gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(chooser), filter);  // takes the filter
  }
  auto* request = new ChooserRequest{std::move(wait), chooser};
  g_signal_connect(chooser, "response", G_CALLBACK(on_chooser_response), request);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

// Shows the chooser and waits for its answer. On the main thread itself the
// loop is turned here until the answer comes, so it keeps drawing.
Paths run_chooser(GtkShell::Impl& impl, std::string_view label, ChooserKind kind) {
  auto wait = std::make_shared<ChooserWait>();
  if (on_main_thread()) {
    start_chooser(impl, std::string(label), kind, wait);
    while (!wait->done) g_main_context_iteration(nullptr, TRUE);
    return wait->paths;
  }
  if (!impl.main.running()) return {};
  post_to_main(
      [&impl, label = std::string(label), kind = std::move(kind), wait] { start_chooser(impl, label, kind, wait); });
  std::unique_lock lock(wait->mutex);
  while (!wait->done) {
    wait->cv.wait_for(lock, std::chrono::milliseconds(100));
    if (!wait->done && !impl.main.running()) return {};
  }
  return wait->paths;
}

base::Result<void> show_with_file_manager1(GFile* file) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    std::string text = error->message;
    g_error_free(error);
    return base::fail("platform.file_manager", text);
  }
  gchar* uri = g_file_get_uri(file);
  const gchar* uris[] = {uri, nullptr};
  GVariant* result = g_dbus_connection_call_sync(
      bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1", "ShowItems",
      g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  g_free(uri);
  g_object_unref(bus);
  if (!result) {
    std::string text = error->message;
    g_error_free(error);
    return base::fail("platform.file_manager", text);
  }
  g_variant_unref(result);
  return {};
}

base::Result<void> open_parent_folder(GFile* file) {
  GFile* parent = g_file_get_parent(file);
  if (!parent) return base::fail("platform.file_manager", "the path has no parent folder");
  gchar* uri = g_file_get_uri(parent);
  g_object_unref(parent);
  GError* error = nullptr;
  bool ok = g_app_info_launch_default_for_uri(uri, nullptr, &error);
  g_free(uri);
  if (!ok) {
    std::string text = error->message;
    g_error_free(error);
    return base::fail("platform.file_manager", text);
  }
  return {};
}

}  // namespace

std::optional<std::string> GtkShell::choose_folder(std::string_view label) {
  Paths paths = run_chooser(*impl_, label, {GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "Choose a folder", false, {}});
  if (paths.empty()) return std::nullopt;
  return paths.front();
}

std::vector<std::string> GtkShell::choose_files(std::string_view label, bool multiple,
                                                const std::vector<std::string>& extensions) {
  return run_chooser(*impl_, label,
                     {GTK_FILE_CHOOSER_ACTION_OPEN, multiple ? "Choose files" : "Choose a file", multiple, extensions});
}

Result<void> GtkShell::show_in_file_manager(const std::string& path) {
  if (!g_path_is_absolute(path.c_str())) {
    return base::fail("platform.file_manager", fmt::format("expected an absolute path, found \"{}\"", path));
  }
  GFile* file = g_file_new_for_path(path.c_str());
  auto shown = show_with_file_manager1(file);
  if (!shown) {
    auto opened = open_parent_folder(file);
    if (!opened) {
      shown = base::fail("platform.file_manager",
                         fmt::format("cannot show {}: {}; {}", path, shown.error().message, opened.error().message));
    } else {
      shown = {};
    }
  }
  g_object_unref(file);
  return shown;
}

Result<void> GtkShell::open_with_default_app(const std::string& path, const std::string& mime_type) {
  if (!g_path_is_absolute(path.c_str()))
    return base::fail("platform.open", fmt::format("expected an absolute path, found \"{}\"", path));
  // Only the application registered for the book's own type is asked; the
  // file's content never chooses what runs.
  GAppInfo* app = g_app_info_get_default_for_type(mime_type.c_str(), FALSE);
  if (!app) return base::fail("platform.open", fmt::format("no application opens {}", mime_type));
  GFile* file = g_file_new_for_path(path.c_str());
  GList* files = g_list_append(nullptr, file);
  GError* error = nullptr;
  const bool launched = g_app_info_launch(app, files, nullptr, &error);
  g_list_free(files);
  g_object_unref(file);
  g_object_unref(app);
  if (!launched) {
    std::string text = error ? error->message : "launch failed";
    if (error) g_error_free(error);
    return base::fail("platform.open", text);
  }
  return {};
}

std::optional<std::string> GtkShell::choose_save_file(std::string_view label, const std::string& filter_name,
                                                      const std::string& extension, const std::string& proposed_name) {
  Paths paths = run_chooser(*impl_, label,
                            {GTK_FILE_CHOOSER_ACTION_SAVE, "Save", false, {extension}, filter_name, proposed_name});
  if (paths.empty()) return std::nullopt;
  return paths.front();
}

}  // namespace tarno::platform::gtk
