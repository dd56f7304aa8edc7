#include "store/sanitize.h"

#include <array>

#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include "textkey/unicode_text.h"

namespace tarno::store {
namespace {

namespace tk = textkey::detail;

constexpr std::size_t kMaxChars = 80;
constexpr std::size_t kMaxBytes = 200;

bool is_control(UChar32 c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

bool is_direction_mark(UChar32 c) {
  return c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

// What one character is written as; a space only marks a pending space.
std::string_view replacement(UChar32 c) {
  switch (c) {
    case '"':
      return "'";
    case '*':
    case '<':
    case '>':
    case '?':
      return "_";
    case '/':
    case '\\':
    case '|':
      return "-";
    case ':':
      return " - ";
    default:
      break;
  }
  if (is_control(c) || is_direction_mark(c) || tk::is_white_space(c)) return " ";
  return {};
}

bool is_space_or_dot(UChar32 c) { return c == '.' || tk::is_white_space(c); }

// Decodes the first or last character of a UTF-8 text.
UChar32 first_char(std::string_view s, std::size_t& length) {
  int32_t i = 0;
  UChar32 c = 0;
  U8_NEXT(s.data(), i, static_cast<int32_t>(s.size()), c);
  length = static_cast<std::size_t>(i);
  return c;
}

UChar32 last_char(std::string_view s, std::size_t& length) {
  int32_t i = static_cast<int32_t>(s.size());
  UChar32 c = 0;
  U8_PREV(s.data(), 0, i, c);
  length = s.size() - static_cast<std::size_t>(i);
  return c;
}

std::string_view trim_space_and_dots(std::string_view s, bool front, bool back) {
  std::size_t n = 0;
  while (front && !s.empty() && is_space_or_dot(first_char(s, n))) s.remove_prefix(n);
  while (back && !s.empty() && is_space_or_dot(last_char(s, n))) s.remove_suffix(n);
  return s;
}

std::string_view trim_white_end(std::string_view s) {
  std::size_t n = 0;
  while (!s.empty() && tk::is_white_space(last_char(s, n))) s.remove_suffix(n);
  return s;
}

// Lower-cases ASCII letters only; other bytes stay, so superscript digits
// compare as they are.
std::string ascii_upper(std::string_view s) {
  std::string out(s);
  for (char& ch : out) {
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
  }
  return out;
}

}  // namespace

std::string clip_text(std::string_view text, std::size_t max_chars, std::size_t max_bytes) {
  std::size_t chars = 0;
  int32_t i = 0;
  const auto size = static_cast<int32_t>(text.size());
  while (i < size) {
    int32_t next = i;
    UChar32 c = 0;
    U8_NEXT(text.data(), next, size, c);
    if (chars + 1 > max_chars || static_cast<std::size_t>(next) > max_bytes) break;
    ++chars;
    i = next;
  }
  return std::string(text.substr(0, static_cast<std::size_t>(i)));
}

bool is_reserved_device_name(std::string_view name) {
  static constexpr std::array<std::string_view, 12> kPlain = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
  const std::size_t dot = name.find('.');
  const std::string stem = ascii_upper(trim_white_end(name.substr(0, dot)));
  for (std::string_view reserved : kPlain) {
    if (!reserved.empty() && stem == reserved) return true;
  }
  for (std::string_view prefix : {std::string_view("COM"), std::string_view("LPT")}) {
    if (stem.size() < 4 || stem.compare(0, 3, prefix) != 0) continue;
    const std::string_view rest = std::string_view(stem).substr(3);
    if (rest.size() == 1 && rest[0] >= '0' && rest[0] <= '9') return true;
    if (rest == "\xC2\xB9" || rest == "\xC2\xB2" || rest == "\xC2\xB3") return true;
  }
  return false;
}

std::string sanitize_file_name(std::string_view text) {
  const std::u16string nfc = tk::to_nfc_utf16(text);
  std::string mapped;
  mapped.reserve(text.size());
  bool pending_space = false;
  auto write = [&](UChar32 c) {
    if (c == ' ') {
      pending_space = true;
      return;
    }
    if (pending_space && !mapped.empty()) mapped.push_back(' ');
    pending_space = false;
    tk::append_utf8(mapped, c);
  };
  std::size_t i = 0;
  while (i < nfc.size()) {
    UChar32 c = 0;
    U16_NEXT(nfc.data(), i, nfc.size(), c);
    const std::string_view replaced = replacement(c);
    if (replaced.empty()) {
      write(c);
      continue;
    }
    for (char r : replaced) write(static_cast<unsigned char>(r));
  }
  std::string out(trim_space_and_dots(mapped, true, false));
  out = clip_text(out, kMaxChars, kMaxBytes);
  out = std::string(trim_space_and_dots(out, false, true));
  if (is_reserved_device_name(out)) {
    const std::size_t dot = out.find('.');
    const std::size_t stem_end = trim_white_end(std::string_view(out).substr(0, dot)).size();
    out.insert(stem_end, "_");
  }
  return out;
}

}  // namespace tarno::store
