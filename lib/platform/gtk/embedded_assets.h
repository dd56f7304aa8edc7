// Serves the pages' files from a GResource bundle compiled into the
// executable (see cmake/embed_ui.cmake): asset "assets/x.js" is found at
// <prefix>/assets/x.js.
#pragma once

#include <gio/gio.h>

#include <string>

#include "platform/gtk/gtk_shell.h"

namespace tarno::platform::gtk {

inline constexpr const char* kUiResourcePrefix = "/app/tarnobooks/ui";

// REQUIRES: `bundle` outlives every use of the returned source.
[[nodiscard]] AssetSource resource_assets(GResource* bundle, std::string prefix = kUiResourcePrefix);

}  // namespace tarno::platform::gtk
