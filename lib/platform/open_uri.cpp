#include "platform/open_uri.h"

#include <gio/gio.h>

namespace tarno::platform {
namespace {

base::Result<void> launch(const char* uri) {
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(uri, nullptr, &error)) return {};
  std::string text = error && error->message ? error->message : "no application to open it";
  if (error) g_error_free(error);
  return base::fail("platform.open", text);
}

}  // namespace

base::Result<void> open_uri_default(const std::string& uri) { return launch(uri.c_str()); }

base::Result<void> open_file_default(const std::string& path) {
  GFile* file = g_file_new_for_path(path.c_str());
  char* uri = g_file_get_uri(file);
  auto result = launch(uri);
  g_free(uri);
  g_object_unref(file);
  return result;
}

}  // namespace tarno::platform
