// Small text functions every metadata write-back shares: escaping for XML,
// series numbers and date parts as written into books, and turning the bytes
// of an XML document into UTF-8 text with a declaration that says so.
//   std::string t = xml_text_escape("Tom & Jerry");   // "Tom &amp; Jerry"
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "meta/embed_error.h"

namespace tarno::meta {

// Safe as XML character data and as a quoted attribute value: the five
// markup characters become references; characters XML 1.0 forbids (controls
// other than tab, line feed and carriage return; U+FFFE, U+FFFF) are dropped.
[[nodiscard]] std::string xml_text_escape(std::string_view text);

// "3" for 3.0, "2.5" for 2.5, at most four decimals ("0.3333"); the empty text
// for infinities and NaN. Whole numbers saturate to the signed 64-bit range.
[[nodiscard]] std::string series_index_text(double index);

// The year (1000-2999), month (1-12) and day (1-31) of a "YYYY-MM-DD..." text;
// each is present only when it reads as a number in its range.
struct DateParts {
  std::optional<unsigned> year;
  std::optional<unsigned> month;
  std::optional<unsigned> day;
  bool operator==(const DateParts&) const = default;
};
[[nodiscard]] DateParts date_parts_parse(std::string_view text);

// The document as UTF-8, chosen by byte-order mark, UTF-16 sniffing or the
// encoding its declaration names, never substituting a character; a named
// encoding now reads "utf-8". InvalidDocument: unknown or UTF-16 label on
// 8-bit bytes, or any malformed byte sequence.
[[nodiscard]] EmbedResult<std::string> xml_bytes_decode(std::string_view bytes);

// Replaces an existing XML declaration (and the white space before it) by
// the UTF-8 one; without a declaration, prepends it and a line feed when
// `prepend_missing` is set, else leaves the text alone.
void xml_declaration_normalize(std::string& text, bool prepend_missing);

// The declaration both functions above write.
inline constexpr std::string_view kUtf8Declaration = "<?xml version=\"1.0\" encoding=\"utf-8\"?>";

}  // namespace tarno::meta
