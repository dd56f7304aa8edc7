// Files dropped on a window of ours. The web view still takes the drop for
// its page (pictures dropped as a cover, the drop overlay); the shell only
// reads the drag's uri-list, which the web view fetches while the drag moves
// over it, and hands the local paths on once the drag is dropped.
//
//   drag-motion (first after a leave) ─► forget earlier paths
//   drag-data-received (uri-list)     ─► remember the local paths
//   drag-leave                        ─► (also sent right before a drop)
//   drag-drop                         ─► hand on now, or when the data arrives
#include <string_view>
#include <utility>

#include "platform/gtk/gtk_shell_impl.h"

namespace tarno::platform::gtk {
namespace {

GtkShell::Impl* shell_of(Window& window) {
  return static_cast<GtkShell::Impl*>(g_object_get_data(G_OBJECT(window.content), "tarno-shell"));
}

void hand_on_drop(Window& window) {
  if (!window.drag_dropped || window.drag_paths.empty()) return;
  window.drag_dropped = false;
  std::vector<std::string> paths = std::move(window.drag_paths);
  window.drag_paths.clear();
  GtkShell::Impl* impl = shell_of(window);
  if (impl && impl->callbacks.on_files_dropped) impl->callbacks.on_files_dropped(window.label, std::move(paths));
}

gboolean on_drag_motion(GtkWidget*, GdkDragContext*, gint, gint, guint, gpointer data) {
  auto* window = static_cast<Window*>(data);
  if (!window->drag_inside) {
    // A new drag (or the same one back again): what an earlier drag left
    // must not be dropped with this one.
    window->drag_inside = true;
    window->drag_dropped = false;
    window->drag_paths.clear();
  }
  return FALSE;
}

void on_drag_leave(GtkWidget*, GdkDragContext*, guint, gpointer data) {
  static_cast<Window*>(data)->drag_inside = false;
}

void on_drag_data(GtkWidget*, GdkDragContext*, gint, gint, GtkSelectionData* selection, guint, guint, gpointer data) {
  auto* window = static_cast<Window*>(data);
  gchar** uris = gtk_selection_data_get_uris(selection);
  if (!uris) return;  // another of the drag's forms (text, HTML)
  std::vector<std::string> list;
  for (gchar** uri = uris; *uri; ++uri) list.emplace_back(*uri);
  g_strfreev(uris);
  window->drag_paths = local_paths_of_uris(list);
  hand_on_drop(*window);
}

gboolean on_drag_drop(GtkWidget*, GdkDragContext*, gint, gint, guint, gpointer data) {
  auto* window = static_cast<Window*>(data);
  window->drag_dropped = true;
  window->drag_inside = false;
  hand_on_drop(*window);
  return FALSE;  // the web view finishes the drop for its page
}

}  // namespace

std::vector<std::string> local_paths_of_uris(const std::vector<std::string>& uris) {
  std::vector<std::string> paths;
  for (const std::string& uri : uris) {
    // Only "file:" locations on this computer have a path; others are skipped.
    gchar* host = nullptr;
    gchar* path = g_filename_from_uri(uri.c_str(), &host, nullptr);
    const bool here = !host || std::string_view(host) == "localhost";
    if (path && here) paths.emplace_back(path);
    g_free(path);
    g_free(host);
  }
  return paths;
}

void connect_drop_signals(GtkShell::Impl&, Window& window) {
  g_signal_connect(window.view, "drag-motion", G_CALLBACK(on_drag_motion), &window);
  g_signal_connect(window.view, "drag-leave", G_CALLBACK(on_drag_leave), &window);
  g_signal_connect(window.view, "drag-data-received", G_CALLBACK(on_drag_data), &window);
  g_signal_connect(window.view, "drag-drop", G_CALLBACK(on_drag_drop), &window);
}

}  // namespace tarno::platform::gtk
