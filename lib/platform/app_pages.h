// The application's own pages and where they come from: which page and
// title each window label gets, the scheme and origin the pages are served
// from, the security policy sent with them, and the mapping of a request
// address to an embedded asset (refusing anything that leaves the assets).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tarno::platform {

// The pages are served as "tarno://localhost/<asset>".
inline constexpr std::string_view kAppScheme = "tarno";
inline constexpr std::string_view kAppOrigin = "tarno://localhost";

// Book content and fonts for reader windows, and cover pictures.
inline constexpr std::string_view kBookScheme = "tabook";
inline constexpr std::string_view kCoverScheme = "tbcover";

struct PageInfo {
  std::string_view asset;  // "index.html"
  std::string_view title;  // window title
};

// "main" and "settings" exactly; "reader-" + 32 lower-case hex digits.
[[nodiscard]] bool is_reader_label(std::string_view label);

// The page of a window label; nullopt for labels that name no window kind.
[[nodiscard]] std::optional<PageInfo> page_for_label(std::string_view label);

// Whether a window that can call commands may navigate to `uri`: our own
// pages (exactly scheme "tarno", host "localhost", no port), book content of
// "tabook://localhost/", and blank or blob frames of those two origins.
// Links out of the book never navigate a window: the page hands them to the
// reader's external opener instead. (The policy decision does not tell the
// top frame from others; the bridge secret keeps book content away from
// the commands wherever it loads.)
[[nodiscard]] bool navigation_allowed(std::string_view uri);

// The security policy sent with every page of ours.
[[nodiscard]] std::string shell_content_policy();

// The asset path ("assets/index-1a2b.js") that `uri` of our own scheme asks
// for; "/" asks for "index.html". Query and fragment are ignored.
// Fails with "platform.asset_path" for another scheme or host, for escapes
// that do not decode, and for a path that could leave the asset folder
// ("..", ".", empty segments, backslashes, NUL).
[[nodiscard]] base::Result<std::string> asset_path_for(std::string_view uri);

// Content type by file-name extension; "application/octet-stream" otherwise.
[[nodiscard]] std::string_view mime_type_for(std::string_view path);

}  // namespace tarno::platform
