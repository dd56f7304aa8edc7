// JSON string escaping for writers that build JSON text by hand (streamed
// archives, the devices file, saved queries): quotes, backslashes and control
// characters escaped; bytes that are not UTF-8 kept or replaced by U+FFFD.
//   out += '"'; json_escape_append(out, name); out += '"';
#pragma once

#include <string>
#include <string_view>

namespace tarno::base {

enum class BadUtf8 {
  keep,     // copied as they are (the caller has checked the text)
  replace,  // each byte of a broken sequence becomes U+FFFD
};

// Appends `text` escaped for the inside of a JSON string (no quotes added):
// '"' and '\' escaped, \b \t \n \f \r by name, other controls as \u00XX.
void json_escape_append(std::string& out, std::string_view text, BadUtf8 bad = BadUtf8::keep);

}  // namespace tarno::base
