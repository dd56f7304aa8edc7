// Judging every reference found in book markup or CSS before a reader window
// sees it. A reference is kept as written (trimmed of spaces), a data: image
// is normalised, or it is rejected and the caller drops what carried it.
// Only hyperlinks may leave the book (http and https); only resources may be
// inline data: images; fragment references stay inside the document.
//   map_book_reference(ReferenceKind::resource, "../img/a.png", "OEBPS/text/ch1.xhtml");
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tarno::bookserve {

enum class ReferenceKind : unsigned char { hyperlink = 0, resource = 1, book_link = 2, fragment = 3 };

// The text to write in place of `reference`, or nothing when rejected.
// `base` is the in-book path of the referring document or style sheet.
[[nodiscard]] std::optional<std::string> map_book_reference(ReferenceKind kind, std::string_view reference,
                                                            std::string_view base);

// An http(s) link with "://", an authority without user information or
// white space and a valid port (`scheme_length` bytes of scheme first).
[[nodiscard]] bool web_link_is_valid(std::string_view reference, std::size_t scheme_length);

}  // namespace tarno::bookserve
