#include "textkey/lookalike.h"

#include <array>
#include <utility>

#include <unicode/utf16.h>

#include "textkey/fold.h"
#include "textkey/unicode_text.h"

namespace tarno::textkey {
namespace {

using Entry = std::pair<UChar32, char>;

// Capital look-alikes, replaced before folding (the Cyrillic capital En looks
// like an H, while its small form looks like an n: see the table below).
constexpr std::array kCapitals = {
    Entry{0x0391, 'a'}, Entry{0x0410, 'a'}, Entry{0x0392, 'b'}, Entry{0x0412, 'b'}, Entry{0x0395, 'e'},
    Entry{0x0401, 'e'}, Entry{0x0415, 'e'}, Entry{0x0397, 'h'}, Entry{0x041D, 'h'}, Entry{0x0399, 'i'},
    Entry{0x0406, 'i'}, Entry{0x0407, 'i'}, Entry{0x0408, 'j'}, Entry{0x039A, 'k'}, Entry{0x041A, 'k'},
    Entry{0x039C, 'm'}, Entry{0x041C, 'm'}, Entry{0x039D, 'n'}, Entry{0x039F, 'o'}, Entry{0x041E, 'o'},
    Entry{0x03A1, 'p'}, Entry{0x0420, 'p'}, Entry{0x0405, 's'}, Entry{0x03A4, 't'}, Entry{0x0422, 't'},
    Entry{0x03A7, 'x'}, Entry{0x0425, 'x'}, Entry{0x03A5, 'y'}, Entry{0x0423, 'y'}, Entry{0x04AE, 'y'},
    Entry{0x0396, 'z'},
};

// Applied after lower-casing inside lookalike_letters. Only the digit zero
// among the digits is a look-alike.
constexpr std::array kLetters = {
    Entry{0x00E0, 'a'}, Entry{0x00E1, 'a'}, Entry{0x00E2, 'a'}, Entry{0x00E3, 'a'}, Entry{0x00E4, 'a'},
    Entry{0x00E5, 'a'}, Entry{0x0101, 'a'}, Entry{0x03B1, 'a'}, Entry{0x0430, 'a'}, Entry{0x00F1, 'n'},
    Entry{0x0144, 'n'}, Entry{0x03B7, 'n'}, Entry{0x043D, 'n'}, Entry{0x043F, 'n'}, Entry{0x0578, 'n'},
    Entry{0x0030, 'o'}, Entry{0x00F2, 'o'}, Entry{0x00F3, 'o'}, Entry{0x00F4, 'o'}, Entry{0x00F5, 'o'},
    Entry{0x00F6, 'o'}, Entry{0x00F8, 'o'}, Entry{0x014D, 'o'}, Entry{0x03BF, 'o'}, Entry{0x03C3, 'o'},
    Entry{0x043E, 'o'}, Entry{0x04E9, 'o'}, Entry{0x0585, 'o'}, Entry{0x0138, 'k'}, Entry{0x03BA, 'k'},
    Entry{0x043A, 'k'}, Entry{0x045C, 'k'}, Entry{0x049B, 'k'},
};

// Small look-alikes, replaced last.
constexpr std::array kSmall = {
    Entry{0x0441, 'c'}, Entry{0x0501, 'd'}, Entry{0x0435, 'e'}, Entry{0x0451, 'e'}, Entry{0x04BB, 'h'},
    Entry{0x03B9, 'i'}, Entry{0x0456, 'i'}, Entry{0x0457, 'i'}, Entry{0x0458, 'j'}, Entry{0x04CF, 'l'},
    Entry{0x03C1, 'p'}, Entry{0x0440, 'p'}, Entry{0x051B, 'q'}, Entry{0x0455, 's'}, Entry{0x03C4, 't'},
    Entry{0x03C5, 'u'}, Entry{0x03BD, 'v'}, Entry{0x051D, 'w'}, Entry{0x03C7, 'x'}, Entry{0x0445, 'x'},
    Entry{0x0443, 'y'}, Entry{0x04AF, 'y'},
};

template <size_t N>
UChar32 replace(const std::array<Entry, N>& table, UChar32 c) {
  for (const Entry& entry : table) {
    if (entry.first == c) return static_cast<UChar32>(entry.second);
  }
  return c;
}

// Rewrites every character of UTF-8 `text` through `table`.
template <size_t N>
std::string map_chars(std::string_view text, const std::array<Entry, N>& table) {
  const std::u16string units = detail::to_utf16(text);
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < units.size()) {
    UChar32 c = 0;
    U16_NEXT(units.data(), i, units.size(), c);
    detail::append_utf8(out, replace(table, c));
  }
  return out;
}

}  // namespace

std::string lookalike_letters(std::string_view text) {
  const std::u16string units = detail::to_utf16(text);
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < units.size()) {
    UChar32 c = 0;
    U16_NEXT(units.data(), i, units.size(), c);
    if (c >= 0xFF01 && c <= 0xFF5E) c -= 0xFEE0;
    if (!detail::is_alphanumeric(c)) continue;
    detail::lower_full(c, [&](UChar32 lower) { detail::append_utf8(out, replace(kLetters, lower)); });
  }
  return out;
}

std::string lookalike_key(std::string_view text) {
  return map_chars(lookalike_letters(fold_text(map_chars(text, kCapitals))), kSmall);
}

}  // namespace tarno::textkey
