// UTF-8 well-formedness: the one check every reader of outside text uses.
#pragma once

#include <string_view>

namespace tarno::base {

// True when `text` is well-formed UTF-8: no stray or missing continuation
// bytes, no overlong forms, no surrogates, nothing above U+10FFFF.
[[nodiscard]] bool valid_utf8(std::string_view text);

}  // namespace tarno::base
