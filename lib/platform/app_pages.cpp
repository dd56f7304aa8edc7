#include "platform/app_pages.h"

#include <array>
#include <utility>

#include <fmt/format.h>

#include "base/percent.h"

namespace tarno::platform {

namespace {

bool is_lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

base::Result<std::string> percent_decode(std::string_view text) {
  auto out = base::percent_decode(text);
  if (!out) return base::fail("platform.asset_path", fmt::format("bad escape at byte {} of \"{}\"", out.error(), text));
  return std::move(*out);
}

// Every segment must name something inside the folder: no "." or "..", no
// empty segment (a doubled slash), no backslash or NUL that another layer
// might read as a separator or an end.
base::Result<void> check_segments(std::string_view path) {
  std::size_t start = 0;
  while (true) {
    std::size_t end = path.find('/', start);
    std::string_view segment = path.substr(start, end == std::string_view::npos ? path.npos : end - start);
    if (segment.empty() || segment == "." || segment == "..") {
      return base::fail("platform.asset_path", fmt::format("refused path segment \"{}\" in \"{}\"", segment, path));
    }
    if (segment.find_first_of(std::string_view("\\\0", 2)) != std::string_view::npos) {
      return base::fail("platform.asset_path", fmt::format("refused character in \"{}\"", segment));
    }
    if (end == std::string_view::npos) return {};
    start = end + 1;
  }
}

}  // namespace

bool is_reader_label(std::string_view label) {
  constexpr std::string_view kPrefix = "reader-";
  if (label.size() != kPrefix.size() + 32 || !label.starts_with(kPrefix)) return false;
  for (char c : label.substr(kPrefix.size())) {
    if (!is_lower_hex(c)) return false;
  }
  return true;
}

std::optional<PageInfo> page_for_label(std::string_view label) {
  if (label == "main") return PageInfo{"index.html", "Tarno Books"};
  if (label == "settings") return PageInfo{"settings.html", "Settings"};
  if (is_reader_label(label)) return PageInfo{"reader.html", "Tarno Books Reader"};
  return std::nullopt;
}

std::string shell_content_policy() {
  return fmt::format(
      "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline' blob:; "
      "img-src 'self' blob: data: tbcover: http://tbcover.localhost; font-src 'self' blob: data:; "
      "media-src blob:; connect-src ipc: http://ipc.localhost tabook://localhost http://tabook.localhost; "
      "frame-src blob:; child-src blob:; worker-src blob:; object-src 'none'; base-uri 'none'; "
      "form-action 'none'; frame-ancestors {} http://{}.localhost",
      kAppOrigin, kAppScheme);
}

base::Result<std::string> asset_path_for(std::string_view uri) {
  std::string prefix = fmt::format("{}/", kAppOrigin);
  if (!uri.starts_with(prefix) && uri != kAppOrigin) {
    return base::fail("platform.asset_path", fmt::format("expected an address under {}, found \"{}\"", prefix, uri));
  }
  std::string_view rest = uri.substr(std::min(uri.size(), prefix.size()));
  rest = rest.substr(0, rest.find_first_of("?#"));
  if (rest.empty()) return std::string("index.html");
  auto decoded = percent_decode(rest);
  if (!decoded) return tl::unexpected(decoded.error());
  if (auto checked = check_segments(*decoded); !checked) return tl::unexpected(checked.error());
  return *decoded;
}

std::string_view mime_type_for(std::string_view path) {
  // Bare types: WebKit compares a scheme response's type as a whole, and
  // style sheets and module scripts are refused unless it matches exactly.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 14> kTypes{{
      {".html", "text/html"},
      {".js", "text/javascript"},
      {".mjs", "text/javascript"},
      {".css", "text/css"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".webp", "image/webp"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".ttf", "font/ttf"},
      {".wasm", "application/wasm"},
  }};
  for (const auto& [suffix, type] : kTypes) {
    if (path.ends_with(suffix)) return type;
  }
  return "application/octet-stream";
}

bool navigation_allowed(std::string_view uri) {
  auto under = [&](std::string_view origin) {
    return uri.size() > origin.size() && uri.starts_with(origin) &&
           (uri[origin.size()] == '/' || uri[origin.size()] == '?' || uri[origin.size()] == '#');
  };
  if (under(kAppOrigin)) return true;
  constexpr std::string_view kBookOrigin = "tabook://localhost";
  return under(kBookOrigin) || uri == "about:blank" || uri == "about:srcdoc" ||
         under(std::string("blob:") + std::string(kAppOrigin)) ||
         under(std::string("blob:") + std::string(kBookOrigin));
}

}  // namespace tarno::platform
