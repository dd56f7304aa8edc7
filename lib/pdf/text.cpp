#include "pdf/text.h"

#include <unicode/uchar.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <array>

namespace tarno::pdf {

namespace {

void append_utf8(std::string& out, UChar32 c) {
  std::array<char, 4> buf{};
  std::int32_t len = 0;
  UBool error = false;
  U8_APPEND(buf.data(), len, 4, c, error);
  if (error) {
    out += "\xEF\xBF\xBD";
    return;
  }
  out.append(buf.data(), static_cast<std::size_t>(len));
}

std::string decode_utf16(std::string_view b, bool big_endian) {
  std::string out;
  const std::size_t units = b.size() / 2;  // an odd last byte is ignored
  auto unit = [&](std::size_t i) -> std::uint16_t {
    const auto hi = static_cast<unsigned char>(b[2 * i + (big_endian ? 0 : 1)]);
    const auto lo = static_cast<unsigned char>(b[2 * i + (big_endian ? 1 : 0)]);
    return static_cast<std::uint16_t>(hi << 8 | lo);
  };
  for (std::size_t i = 0; i < units; ++i) {
    const std::uint16_t u = unit(i);
    if (U16_IS_LEAD(u) && i + 1 < units && U16_IS_TRAIL(unit(i + 1))) {
      append_utf8(out, U16_GET_SUPPLEMENTARY(u, unit(i + 1)));
      ++i;
    } else if (U16_IS_SURROGATE(u)) {
      append_utf8(out, 0xFFFD);
    } else {
      append_utf8(out, u);
    }
  }
  return out;
}

std::string decode_utf8_lossy(std::string_view b) {
  std::string out;
  std::int32_t i = 0;
  const auto n = static_cast<std::int32_t>(b.size());
  while (i < n) {
    UChar32 c = 0;
    U8_NEXT(reinterpret_cast<const std::uint8_t*>(b.data()), i, n, c);
    append_utf8(out, c < 0 ? 0xFFFD : c);
  }
  return out;
}

bool valid_utf8(std::string_view b) {
  std::int32_t i = 0;
  const auto n = static_cast<std::int32_t>(b.size());
  while (i < n) {
    UChar32 c = 0;
    U8_NEXT(reinterpret_cast<const std::uint8_t*>(b.data()), i, n, c);
    if (c < 0) return false;
  }
  return true;
}

// PDFDocEncoding code points for 0x18-0x1F and 0x80-0xA0 (0x9F is undefined
// and keeps its own value).
constexpr std::array<char32_t, 8> kLow = {0x02D8, 0x02C7, 0x02C6, 0x02D9, 0x02DD, 0x02DB, 0x02DA, 0x02DC};
constexpr std::array<char32_t, 33> kHigh = {0x2022, 0x2020, 0x2021, 0x2026, 0x2014, 0x2013, 0x0192, 0x2044, 0x2039,
                                            0x203A, 0x2212, 0x2030, 0x201E, 0x201C, 0x201D, 0x2018, 0x2019, 0x201A,
                                            0x2122, 0xFB01, 0xFB02, 0x0141, 0x0152, 0x0160, 0x0178, 0x017D, 0x0131,
                                            0x0142, 0x0153, 0x0161, 0x017E, 0x009F, 0x20AC};

std::string decode_pdfdoc(std::string_view b) {
  std::string out;
  for (const char ch : b) {
    const auto c = static_cast<unsigned char>(ch);
    char32_t cp = c;
    if (c >= 0x18 && c <= 0x1F) cp = kLow[c - 0x18];
    if (c >= 0x80 && c <= 0xA0) cp = kHigh[c - 0x80];
    append_utf8(out, static_cast<UChar32>(cp));
  }
  return out;
}

bool starts(std::string_view b, std::string_view prefix) { return b.substr(0, prefix.size()) == prefix; }

bool dropped(UChar32 c) {
  return (c <= 0x08) || (c >= 0x0E && c <= 0x1F) || (c >= 0x7F && c <= 0x84) || (c >= 0x86 && c <= 0x9F) || c == 0xAD ||
         (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0xFEFF;
}

}  // namespace

std::string pdf_text_decode(std::string_view b) {
  if (b.size() >= 2 && starts(b, "\xFE\xFF")) return decode_utf16(b.substr(2), true);
  if (b.size() >= 2 && starts(b, "\xFF\xFE")) return decode_utf16(b.substr(2), false);
  if (b.size() >= 3 && starts(b, "\xEF\xBB\xBF")) return decode_utf8_lossy(b.substr(3));
  bool high = false;
  for (const char ch : b) high = high || static_cast<unsigned char>(ch) >= 0x80;
  if (high && valid_utf8(b)) return std::string(b);
  return decode_pdfdoc(b);
}

std::string pdf_text_clean(std::string_view text, std::size_t max_chars) {
  std::string out;
  std::size_t emitted = 0;
  bool last_space = false;
  std::int32_t i = 0;
  const auto n = static_cast<std::int32_t>(text.size());
  while (i < n) {
    UChar32 c = 0;
    U8_NEXT(reinterpret_cast<const std::uint8_t*>(text.data()), i, n, c);
    if (c < 0) c = 0xFFFD;
    if (dropped(c)) continue;
    if (u_isUWhiteSpace(c)) {
      if (emitted > 0 && !last_space && emitted < max_chars) {
        out += ' ';
        ++emitted;
        last_space = true;
      }
      continue;
    }
    if (emitted >= max_chars) break;
    append_utf8(out, c);
    ++emitted;
    last_space = false;
  }
  if (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

std::string pdf_text_trim(std::string_view text) {
  std::int32_t start = 0;
  const auto n = static_cast<std::int32_t>(text.size());
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  while (start < n) {
    std::int32_t next = start;
    UChar32 c = 0;
    U8_NEXT(s, next, n, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    start = next;
  }
  std::int32_t end = n;
  while (end > start) {
    std::int32_t prev = end;
    UChar32 c = 0;
    U8_PREV(s, start, prev, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    end = prev;
  }
  return std::string(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)));
}

}  // namespace tarno::pdf
