#include "app/ipc/command_helpers.h"

#include <curl/curl.h>

namespace tarno::app::ipc {
namespace detail {

std::string arg_error(const Invocation& inv, std::string_view key, std::string_view reason) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, inv.name, reason);
}

tl::expected<const Json*, std::string> arg_value(const Invocation& inv, std::string_view key) {
  const Json* body = std::get_if<Json>(&inv.body);
  if (!body)
    return tl::unexpected(arg_error(
        inv, key,
        fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload", inv.name, key)));
  if (!body->is_object()) return nullptr;
  auto it = body->find(key);
  return it == body->end() ? nullptr : &*it;
}

}  // namespace detail

tl::expected<void, IpcError> window_guard(const Invocation& inv, std::string_view label, std::string_view refusal) {
  if (inv.window == label) return {};
  return tl::unexpected(invalid_request(std::string(refusal)));
}

tl::expected<void, IpcError> require_main_window(const Invocation& inv) {
  return window_guard(inv, "main", "main window only");
}

tl::expected<void, IpcError> require_settings_window(const Invocation& inv) {
  return window_guard(inv, "settings", "settings window only");
}

namespace {

struct CurlUrl {
  CURLU* handle = curl_url();
  ~CurlUrl() { curl_url_cleanup(handle); }
  std::optional<std::string> part(CURLUPart which, unsigned flags) const {
    char* text = nullptr;
    if (curl_url_get(handle, which, &text, flags) != CURLUE_OK) return std::nullopt;
    std::string out(text);
    curl_free(text);
    return out;
  }
};

}  // namespace

std::optional<std::string> local_path_of_location(std::string_view location) {
  if (location.find('\0') != std::string_view::npos) return std::nullopt;
  if (!location.empty() && location.front() == '/') return std::string(location);
  CurlUrl url;
  if (!url.handle) return std::nullopt;
  std::string text(location);
  if (curl_url_set(url.handle, CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) return std::nullopt;
  auto scheme = url.part(CURLUPART_SCHEME, 0);
  if (!scheme || *scheme != "file") return std::nullopt;
  auto host = url.part(CURLUPART_HOST, 0);
  if (host && !host->empty() && *host != "localhost") return std::nullopt;
  auto path = url.part(CURLUPART_PATH, CURLU_URLDECODE);
  // A decoded NUL would cut the path short when handed to the system.
  if (!path || path->empty() || path->front() != '/' || path->find('\0') != std::string::npos) return std::nullopt;
  return path;
}

tl::expected<std::optional<std::string>, IpcError> pick_folder(const Invocation& inv) {
  if (!inv.app) return tl::unexpected(internal_error("no application handle"));
  platform::Shell& shell = inv.app->shell();
  std::string label = inv.window;
  auto chosen = run_blocking([&shell, label] { return shell.choose_folder(label); });
  if (!chosen) return tl::unexpected(chosen.error());
  if (!*chosen) return std::optional<std::string>{};
  auto path = local_path_of_location(**chosen);
  if (!path) return tl::unexpected(invalid_request("URL is not a valid path"));
  return path;
}

}  // namespace tarno::app::ipc
