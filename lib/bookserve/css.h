// The style-sheet sanitiser: a small CSS Syntax Level 3 front end (tokens,
// component values nested at most 128 deep), a predicate that marks
// dangerous components (remote or malformed URLs, expression(), -moz-binding,
// @import in a value, markup-like "<"), a statement walker that drops whole
// statements, and a serialiser that writes what survives in one normal form.
// Every URL is judged by the in-book URL mapping against `base`.
//   css_sanitize_sheet("p { margin: 0; }", "OEBPS/style.css");  // "p {margin: 0;}"
#pragma once

#include <string>
#include <string_view>

namespace tarno::bookserve {

// The cleaned sheet; the empty text when nesting passes 128 levels.
[[nodiscard]] std::string css_sanitize_sheet(std::string_view text, std::string_view base);

// True when the value parses within the nesting limit and none of its
// top-level components is dangerous. The value is not changed.
[[nodiscard]] bool css_value_is_safe(std::string_view text, std::string_view base);

// Non-empty, no white space, control character, quote, parenthesis, angle
// bracket or backslash, and no "@import".
[[nodiscard]] bool css_url_is_acceptable(std::string_view value);

}  // namespace tarno::bookserve
