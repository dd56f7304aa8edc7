// ASCII-only case folding for names that formats define as ASCII (file
// extensions, markup tag and attribute names, format words): other bytes,
// including every byte of a multi-byte UTF-8 sequence, compare exactly.
#pragma once

#include <cstddef>
#include <string_view>

namespace tarno::base {

[[nodiscard]] constexpr char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

[[nodiscard]] constexpr bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

}  // namespace tarno::base
