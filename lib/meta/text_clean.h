// The normalisers every metadata value passes through wherever it enters the
// library: free text, HTML descriptions, ISBNs, dates, language tags and
// series indexes, plus the bounded identifier list and the cover-bytes test.
// All are pure; an unusable value is absent, never an empty text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "meta/meta.h"
#include "textkey/case.h"
#include "base/ascii.h"

namespace tarno::meta {

// NFC; runs of white space and controls become one space; bidi marks, BOM and
// U+FFFD dropped; cut once max_chars characters are kept (see the header of
// the .cpp for the exact cut rule).
[[nodiscard]] std::optional<std::string> meta_text_clean(std::string_view text, std::size_t max_chars);
// Block tags become line feeds, other tags vanish, a few references are decoded.
[[nodiscard]] std::string meta_html_to_text(std::string_view text);
// Lines cleaned, joined with a blank line, at most 20000 characters.
[[nodiscard]] std::optional<std::string> meta_description_clean(std::string_view text);
// A checked ISBN-10 or ISBN-13 as digits (check value 10 as "X").
[[nodiscard]] std::optional<std::string> meta_isbn_normalize(std::string_view text);
// "YYYY", "YYYY-MM" or "YYYY-MM-DD" from the start of the text.
[[nodiscard]] std::optional<std::string> meta_date_normalize(std::string_view text);
[[nodiscard]] std::optional<std::string> meta_language_normalize(std::string_view text);
// A number in [0, 100000), decimal comma allowed.
[[nodiscard]] std::optional<double> series_index_parse(std::string_view text);
// Appends unless 20 are held or the same pair is present.
void meta_identifier_push(std::vector<Identifier>& list, std::string_view type, std::string_view value);
[[nodiscard]] bool meta_list_contains(const std::vector<std::string>& list, std::string_view text);
// The bytes and their type when they are PNG, JPEG or WebP.
[[nodiscard]] std::optional<std::pair<std::vector<std::uint8_t>, std::string>> cover_image_accept(
    std::vector<std::uint8_t> bytes);

// Helpers shared by the readers.
using textkey::unicode_lower;                                      // full lower-casing
[[nodiscard]] bool has_letter(std::string_view text);              // any Alphabetic character
[[nodiscard]] std::string_view trim_space(std::string_view text);  // Unicode White_Space
using base::ascii_lower;
[[nodiscard]] std::string windows1252_to_utf8(std::string_view bytes);

}  // namespace tarno::meta
