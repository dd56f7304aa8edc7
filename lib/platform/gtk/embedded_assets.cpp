#include "platform/gtk/embedded_assets.h"

#include <utility>

namespace tarno::platform::gtk {

AssetSource resource_assets(GResource* bundle, std::string prefix) {
  return [bundle, prefix = std::move(prefix)](std::string_view path) -> std::optional<std::string> {
    if (!bundle) return std::nullopt;
    std::string name = prefix + "/" + std::string(path);
    GBytes* bytes = g_resource_lookup_data(bundle, name.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
    if (!bytes) return std::nullopt;
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    std::string out(data ? data : "", size);
    g_bytes_unref(bytes);
    return out;
  };
}

}  // namespace tarno::platform::gtk
