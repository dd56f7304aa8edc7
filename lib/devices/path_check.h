// Checks for folders, patterns, names and staged paths that come from outside
// (add-on profiles, devices.json): they must never lead a write or a delete
// outside the place they belong to. Pure text checks; nothing is touched.
#pragma once

#include <filesystem>
#include <string_view>

namespace tarno::devices {

// A path below some root, parts joined by "/": may be empty; not absolute, no
// "\" or NUL, no "." or ".." part. "Books/Tarno" passes; "/x", "a/../b" fail.
[[nodiscard]] bool relative_path_ok(std::string_view path);

// One name of one folder level: not empty, not "." or "..", no "/", "\" or NUL.
[[nodiscard]] bool name_ok(std::string_view name);

// A naming pattern for books below a reader's folder: the rules of a relative
// path (placeholders are plain text to this check).
[[nodiscard]] bool pattern_ok(std::string_view pattern);

// A local file fetched from a reader: absolute, no "." or ".." part, no NUL.
[[nodiscard]] bool staged_path_ok(std::string_view path);

// `path` passes staged_path_ok and lies strictly inside `staging` (compared
// part by part; REQUIRES: `staging` is absolute and normal).
[[nodiscard]] bool staged_path_inside(const std::filesystem::path& staging, std::string_view path);

}  // namespace tarno::devices
