// Text of PDF strings: decoding the bytes of one string (byte-order marks,
// UTF-8, PDFDocEncoding) and the clean-up applied to every value read from a
// document (invisible characters dropped, white space folded, length capped).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tarno::pdf {

// Decodes the raw bytes of a PDF string to UTF-8. Never fails.
[[nodiscard]] std::string pdf_text_decode(std::string_view bytes);

// Drops invisible and control characters, folds white space to single spaces,
// keeps at most `max_chars` characters and no space at either end.
[[nodiscard]] std::string pdf_text_clean(std::string_view text, std::size_t max_chars);

// Removes Unicode White_Space characters from both ends.
[[nodiscard]] std::string pdf_text_trim(std::string_view text);

}  // namespace tarno::pdf
