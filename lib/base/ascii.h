// ASCII-only case folding for names that formats define as ASCII (file
// extensions, markup tag and attribute names, format words): other bytes,
// including every byte of a multi-byte UTF-8 sequence, compare exactly.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tarno::base {

[[nodiscard]] constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// `text` with A-Z lowered; every other byte kept.
[[nodiscard]] inline std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

[[nodiscard]] constexpr bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

}  // namespace tarno::base
