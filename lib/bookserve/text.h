// Small text helpers the book service shares: walking UTF-8 by code point,
// the Unicode white-space and control-character sets the rules name, ASCII
// case folding, and trimming.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/utf8.h"
#include "base/ascii.h"

namespace tarno::bookserve {

// The code point at `i` of valid UTF-8 and its length in bytes.
// REQUIRES: i < s.size().
[[nodiscard]] char32_t utf8_decode_at(std::string_view s, std::size_t i, std::size_t& length);
inline void utf8_append(std::string& out, char32_t c) { base::append_utf8(out, c); }

// White_Space: tab to CR, space, U+0085, U+00A0, U+1680, U+2000-U+200A,
// U+2028, U+2029, U+202F, U+205F, U+3000.
[[nodiscard]] bool is_unicode_space(char32_t c);
// U+0000-U+001F and U+007F-U+009F.
[[nodiscard]] bool is_control(char32_t c);
[[nodiscard]] bool has_control(std::string_view s);
[[nodiscard]] bool has_unicode_space(std::string_view s);

[[nodiscard]] std::string_view trim_unicode_space(std::string_view s);
// Tab, LF, FF, CR and space only.
[[nodiscard]] std::string_view trim_ascii_space(std::string_view s);
[[nodiscard]] bool is_ascii_space(char c);
using base::ascii_lower;
[[nodiscard]] bool ascii_iequal(std::string_view a, std::string_view b);
[[nodiscard]] bool ascii_istarts_with(std::string_view s, std::string_view prefix);
[[nodiscard]] bool ascii_iends_with(std::string_view s, std::string_view suffix);
[[nodiscard]] inline bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
[[nodiscard]] inline bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
[[nodiscard]] inline bool is_ascii_alnum(char c) { return is_ascii_letter(c) || is_ascii_digit(c); }

}  // namespace tarno::bookserve
