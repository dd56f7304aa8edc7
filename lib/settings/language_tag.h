// Language codes as people and files write them ("EN_gb", "ger", "zh-hant-tw")
// turned into one canonical tag ("en-GB", "de", "zh-Hant-TW"), and the shape
// test of such a tag. Pure functions over the ISO 639-1 table with the matching
// ISO 639-2 codes; used by the settings reader and by every other reader of codes.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tarno::settings {

// The canonical tag of `text`, or nullopt when it is no usable language code
// (empty, over 35 bytes, non-ASCII, "und"/"mul"/"zxx"/"mis", unknown two-letter
// code, malformed subtags).
[[nodiscard]] std::optional<std::string> language_normalize(std::string_view text);

// True when `tag` has the canonical shape: lower-case primary of 2-3 letters,
// at most three further subtags of 2-8 letters or digits, under 36 bytes.
[[nodiscard]] bool language_tag_valid(std::string_view tag);

// Unicode White_Space trimmed from both ends of UTF-8 text.
[[nodiscard]] std::string_view trim_unicode_space(std::string_view text);

}  // namespace tarno::settings
