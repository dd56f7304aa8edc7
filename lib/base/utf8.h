// UTF-8 well-formedness (the one check every reader of outside text uses)
// and the one encoder of a code point the markup readers share.
#pragma once

#include <string>
#include <string_view>

namespace tarno::base {

// True when `text` is well-formed UTF-8: no stray or missing continuation
// bytes, no overlong forms, no surrogates, nothing above U+10FFFF.
[[nodiscard]] bool valid_utf8(std::string_view text);

// Appends `c` in UTF-8; the caller has already ruled out values that are no
// character (above U+10FFFF).
void append_utf8(std::string& out, char32_t c);

}  // namespace tarno::base
