// Page scripts, plain show and visibility of a window, its appearance and
// background, and the OK/Cancel confirmation, all carried to the main loop.
#include <string>

#include <fmt/format.h>

#include "base/ascii.h"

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

// GTK's own answer: a dark variant asked for, or a dark theme by name
// ("Adwaita-dark", "Adwaita:dark").
std::optional<bool> GtkShell::is_dark(std::string_view label) {
  return impl_->main.call<std::optional<bool>>(
      [impl = impl_.get(), label = std::string(label)]() -> std::optional<bool> {
        Window* window = impl->find(label);
        if (!window) return std::nullopt;
        GtkSettings* settings = gtk_widget_get_settings(window->window);
        if (!settings) return std::nullopt;
        gboolean prefer_dark = FALSE;
        gchar* theme = nullptr;
        g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &theme, nullptr);
        const bool dark_theme = theme && base::ascii_lower(theme).find("dark") != std::string::npos;
        g_free(theme);
        return prefer_dark || dark_theme;
      },
      std::nullopt);
}

bool GtkShell::set_background(std::string_view label, Rgba colour) {
  if (!has_window(label)) return false;
  post_to_main([impl = impl_.get(), label = std::string(label), colour] {
    Window* window = impl->find(label);
    if (!window) return;
    std::string css = fmt::format("window {{ background-color: rgba({},{},{},{}); }}", colour.red, colour.green,
                                  colour.blue, colour.alpha / 255.0);
    GtkCssProvider* provider = gtk_css_provider_new();
    if (gtk_css_provider_load_from_data(provider, css.c_str(), -1, nullptr)) {
      gtk_style_context_add_provider(gtk_widget_get_style_context(window->window), GTK_STYLE_PROVIDER(provider),
                                     GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
      GdkRGBA rgba{colour.red / 255.0, colour.green / 255.0, colour.blue / 255.0, colour.alpha / 255.0};
      webkit_web_view_set_background_color(window->view, &rgba);
    }
    g_object_unref(provider);
  });
  return true;
}

std::optional<bool> GtkShell::confirm(std::string_view label, const std::string& title, const std::string& text) {
  return impl_->main.call<std::optional<bool>>(
      [impl = impl_.get(), label = std::string(label), title, text]() -> std::optional<bool> {
        Window* parent = impl->find(label);
        GtkWidget* dialog = gtk_message_dialog_new(parent ? GTK_WINDOW(parent->window) : nullptr, GTK_DIALOG_MODAL,
                                                   GTK_MESSAGE_QUESTION, GTK_BUTTONS_OK_CANCEL, "%s", text.c_str());
        gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
        const gint response = gtk_dialog_run(GTK_DIALOG(dialog));
        gtk_widget_destroy(dialog);
        return response == GTK_RESPONSE_OK;
      },
      std::nullopt);
}

}  // namespace tarno::platform::gtk
