// Look-alike keys: a skeleton of a name in which letters that merely look
// alike (Greek and Cyrillic letters shaped like Latin ones, full-width forms,
// accented Latin letters, the digit zero) collapse into one Latin letter.
// Pure functions built on fold_text.
//
//   lookalike_key("ＫＩＮＤＬＥ") == lookalike_key("Κindle") == "kindle"
#pragma once

#include <string>
#include <string_view>

namespace tarno::textkey {

// Capital look-alikes -> Latin, fold_text, lookalike_letters, small look-alikes
// -> Latin. The result holds only lower-case letters and digits, no spaces.
[[nodiscard]] std::string lookalike_key(std::string_view text);

// Full-width forms -> ASCII; only letters and digits kept, lower-cased;
// accented a/n/o/k shapes and the digit zero -> Latin a, n, o, k.
[[nodiscard]] std::string lookalike_letters(std::string_view text);

}  // namespace tarno::textkey
