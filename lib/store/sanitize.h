// File-name sanitising: turns a title, author or series name into one path
// component that every volume the library writes to accepts (no separators,
// controls or direction marks, no leading dot, bounded length, no reserved
// device name). Pure functions over UTF-8 text.
//
//   sanitize_file_name("Title: Subtitle") == "Title - Subtitle"
//   sanitize_file_name("../etc")          == "-etc"
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tarno::store {

// One safe path component; empty when nothing usable is left (callers supply
// their own fallback). Never ".", "..", never contains "/" or "\".
[[nodiscard]] std::string sanitize_file_name(std::string_view text);

// The longest prefix of `text` with at most `max_chars` characters and at
// most `max_bytes` UTF-8 bytes; never cuts a character.
[[nodiscard]] std::string clip_text(std::string_view text, std::size_t max_chars, std::size_t max_bytes);

// True when the stem (before the first ".", trailing white space removed)
// is a device name that FAT or Windows-style file systems reserve.
[[nodiscard]] bool is_reserved_device_name(std::string_view name);

}  // namespace tarno::store
