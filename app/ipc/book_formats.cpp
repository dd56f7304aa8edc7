#include "app/ipc/book_formats.h"

#include <string>

namespace tarno::app::ipc {
namespace {

// Well-formed UTF-8: no stray continuation bytes, no overlong forms, no
// surrogates, nothing above U+10FFFF.
bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (len == 0 || i + len > s.size()) return false;
    char32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    for (std::size_t k = 1; k < len; ++k) {
      auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

}  // namespace

std::optional<std::string_view> book_format_of_name(const std::filesystem::path& path) {
  std::string name = path.filename().string();
  if (!valid_utf8(name)) return std::nullopt;
  for (char& c : name)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  std::optional<std::string_view> best;
  for (std::string_view ext : kBookFormats) {
    // The name needs a stem before the dot: ".epub" alone is a hidden file, not a book.
    if (name.size() < ext.size() + 2) continue;
    std::string_view tail = std::string_view(name).substr(name.size() - ext.size() - 1);
    if (tail[0] == '.' && tail.substr(1) == ext && (!best || ext.size() > best->size())) best = ext;
  }
  return best;
}

}  // namespace tarno::app::ipc
