#include "book/formats.h"

#include "base/ascii.h"

namespace tarno::book {
namespace {

const BookFormat* find_ignoring_case(std::string_view extension) {
  for (const BookFormat& format : kBookFormats) {
    if (base::ascii_iequal(format.extension, extension)) return &format;
  }
  return nullptr;
}

}  // namespace

const BookFormat* book_format_find(std::string_view extension) {
  for (const BookFormat& format : kBookFormats) {
    if (format.extension == extension) return &format;
  }
  return nullptr;
}

bool book_format_known(std::string_view extension) { return find_ignoring_case(extension) != nullptr; }

bool book_format_writable(std::string_view format) {
  const BookFormat* row = find_ignoring_case(format);
  return row && row->writable;
}

}  // namespace tarno::book
