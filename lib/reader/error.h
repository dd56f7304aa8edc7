// The one error kind of book archive and markup access, with its dotted code.
// Archive opening, entry reads, markup parsing and the EPUB control-document
// readers all fail with one of these values.
#pragma once

#include <string_view>

namespace tarno::reader {

enum class ReaderError : unsigned char {
  not_found = 0,
  forbidden = 1,
  too_large = 2,
  corrupt = 3,  // data that cannot be read as what it claims to be ("invalid")
  unsupported = 4,
  drm = 5,  // real encryption ("encrypted")
  io = 6,
};

// "reader.not_found", "reader.too_large", ...
[[nodiscard]] std::string_view reader_error_code(ReaderError error);

}  // namespace tarno::reader
