// Unicode lower-casing of whole UTF-8 texts with ICU's root locale (the same
// result whatever the user's locale; final sigma handled in context).
// For names that formats define as ASCII, use base::ascii_lower instead.
#pragma once

#include <string>
#include <string_view>

namespace tarno::textkey {

// Full lower case of `text`; bytes that are not UTF-8 become U+FFFD.
[[nodiscard]] std::string unicode_lower(std::string_view text);

}  // namespace tarno::textkey
