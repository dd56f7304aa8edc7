// Page scripts, plain show and visibility of a window, and the OK/Cancel
// confirmation, all carried to the main loop.
#include <string>

#include "platform/gtk/gtk_shell_impl.h"

namespace tarno::platform::gtk {

bool GtkShell::run_page_script(std::string_view label, const std::string& script) {
  if (!has_window(label)) return false;
  post_to_main([impl = impl_.get(), label = std::string(label), script] {
    if (Window* window = impl->find(label))
      webkit_web_view_evaluate_javascript(window->view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                          nullptr, nullptr, nullptr, nullptr);
  });
  return true;
}

std::optional<bool> GtkShell::is_visible(std::string_view label) {
  return impl_->main.call<std::optional<bool>>(
      [impl = impl_.get(), label = std::string(label)]() -> std::optional<bool> {
        Window* window = impl->find(label);
        if (!window) return std::nullopt;
        return gtk_widget_get_visible(window->window) != FALSE;
      },
      std::nullopt);
}

void GtkShell::show_window(std::string_view label) {
  post_to_main([impl = impl_.get(), label = std::string(label)] {
    if (Window* window = impl->find(label)) gtk_widget_show(window->window);
  });
}

std::optional<bool> GtkShell::confirm(std::string_view label, const std::string& title, const std::string& text) {
  return impl_->main.call<std::optional<bool>>(
      [impl = impl_.get(), label = std::string(label), title, text]() -> std::optional<bool> {
        Window* parent = impl->find(label);
        GtkWidget* dialog = gtk_message_dialog_new(parent ? GTK_WINDOW(parent->window) : nullptr,
                                                   GTK_DIALOG_MODAL, GTK_MESSAGE_QUESTION, GTK_BUTTONS_OK_CANCEL, "%s",
                                                   text.c_str());
        gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
        const gint response = gtk_dialog_run(GTK_DIALOG(dialog));
        gtk_widget_destroy(dialog);
        return response == GTK_RESPONSE_OK;
      },
      std::nullopt);
}

}  // namespace tarno::platform::gtk
