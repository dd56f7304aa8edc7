// In-book paths: cutting the query and fragment off an href, percent
// decoding, the safe-path test and resolving a relative href against the
// referring file's folder. A resolved path never leaves the book's root.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tarno::reader {

// The part of `href` before its first '?' or '#'.
[[nodiscard]] std::string_view href_path_part(std::string_view href);

// %XX escapes decoded; nothing on a bad escape or when the result is not UTF-8.
[[nodiscard]] std::optional<std::string> percent_decode(std::string_view text);

// Non-empty, relative, no control character or backslash, and no empty, ".",
// ".." or drive-like ("c:") segment.
[[nodiscard]] bool is_safe_book_path(std::string_view path);

// `href` resolved against `base` (a folder inside the book, with or without a
// trailing '/', empty for the root); nothing when it is absolute, has a scheme,
// climbs above the root, or does not give a safe path.
[[nodiscard]] std::optional<std::string> resolve_book_href(std::string_view base, std::string_view href);

// The folder of an in-book path, up to and including its last '/'.
[[nodiscard]] std::string_view book_path_folder(std::string_view path);

}  // namespace tarno::reader
