#include "meta/writeback_text.h"

#include <unicode/ucnv.h>
#include <unicode/unistr.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>

#include <fmt/format.h>

#include "fb2/decode.h"

namespace tarno::meta {

namespace {

bool forbidden_char(UChar32 c) {
  return (c >= 0 && c <= 0x08) || c == 0x0B || c == 0x0C || (c >= 0x0E && c <= 0x1F) || c == 0xFFFE || c == 0xFFFF;
}

// Reads an unsigned decimal with one optional leading '+'; nothing on any
// other character, an empty number or more than 32 bits.
std::optional<unsigned> read_unsigned(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
    if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  }
  return static_cast<unsigned>(value);
}

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// A segment longer than `keep` bytes is cut to `keep` bytes when the cut falls
// on a character boundary ("15T10:00" reads as "15").
std::string_view cut_segment(std::string_view s, std::size_t keep) {
  if (s.size() > keep && !is_continuation(s[keep])) return s.substr(0, keep);
  return s;
}

std::optional<unsigned> in_range(std::optional<unsigned> v, unsigned lo, unsigned hi) {
  if (v && *v >= lo && *v <= hi) return v;
  return std::nullopt;
}

bool utf8_valid(std::string_view s) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
  const auto n = static_cast<std::int32_t>(s.size());
  std::int32_t i = 0;
  while (i < n) {
    UChar32 c = 0;
    U8_NEXT(p, i, n, c);
    if (c < 0) return false;
  }
  return true;
}

EmbedResult<std::string> strict_utf8(std::string_view s) {
  if (s.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()) || !utf8_valid(s))
    return embed_fail(EmbedErrorKind::InvalidDocument, "the document is not valid UTF-8");
  return std::string(s);
}

EmbedResult<std::string> strict_utf16(std::string_view s, bool big_endian) {
  if (s.size() % 2 != 0) return embed_fail(EmbedErrorKind::InvalidDocument, "odd number of bytes in UTF-16 text");
  std::string out;
  out.reserve(s.size());
  const auto unit = [&](std::size_t i) {
    const auto a = static_cast<std::uint8_t>(s[i]);
    const auto b = static_cast<std::uint8_t>(s[i + 1]);
    return static_cast<char16_t>(big_endian ? (a << 8) | b : (b << 8) | a);
  };
  for (std::size_t i = 0; i < s.size(); i += 2) {
    char32_t c = unit(i);
    if (U16_IS_TRAIL(c)) return embed_fail(EmbedErrorKind::InvalidDocument, "unpaired UTF-16 surrogate");
    if (U16_IS_LEAD(c)) {
      if (i + 3 >= s.size() || !U16_IS_TRAIL(unit(i + 2)))
        return embed_fail(EmbedErrorKind::InvalidDocument, "unpaired UTF-16 surrogate");
      c = U16_GET_SUPPLEMENTARY(c, unit(i + 2));
      i += 2;
    }
    char buf[4];
    std::int32_t len = 0;
    U8_APPEND_UNSAFE(reinterpret_cast<std::uint8_t*>(buf), len, static_cast<UChar32>(c));
    out.append(buf, static_cast<std::size_t>(len));
  }
  return out;
}

struct ConverterClose {
  void operator()(UConverter* c) const { ucnv_close(c); }
};

EmbedResult<std::string> strict_decode(std::string_view s, const char* icu_name) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UConverter, ConverterClose> conv(ucnv_open(icu_name, &status));
  if (U_FAILURE(status) || !conv)
    return embed_fail(EmbedErrorKind::InvalidDocument, fmt::format("no converter for {}", icu_name));
  ucnv_setToUCallBack(conv.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
  if (s.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
    return embed_fail(EmbedErrorKind::InvalidDocument, "document too long to decode");
  icu::UnicodeString text(s.data(), static_cast<std::int32_t>(s.size()), conv.get(), status);
  if (U_FAILURE(status))
    return embed_fail(EmbedErrorKind::InvalidDocument, fmt::format("malformed bytes for encoding {}", icu_name));
  std::string out;
  text.toUTF8String(out);
  return out;
}

bool decl_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

bool starts_declaration(std::string_view s) { return s.size() > 5 && s.substr(0, 5) == "<?xml" && decl_space(s[5]); }

std::string_view trim_ascii(std::string_view s) {
  while (!s.empty() && decl_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && decl_space(s.back())) s.remove_suffix(1);
  return s;
}

// The label of the declaration's encoding, when the bytes start (after white
// space) with a declaration closing within 256 bytes that names one.
std::optional<std::string_view> declared_label(std::string_view bytes) {
  std::size_t lt = 0;
  while (lt < bytes.size() && (bytes[lt] == ' ' || bytes[lt] == '\t' || bytes[lt] == '\n' || bytes[lt] == '\r')) ++lt;
  const std::string_view rest = bytes.substr(lt);
  if (!starts_declaration(rest)) return std::nullopt;
  const std::size_t close = rest.substr(0, 256).find("?>");
  if (close == std::string_view::npos || close + 2 > 256) return std::nullopt;
  const std::string_view decl = rest.substr(0, close + 2);
  if (!utf8_valid(decl)) return std::nullopt;
  std::size_t i = decl.find("encoding");
  if (i == std::string_view::npos) return std::nullopt;
  i += 8;
  while (i < decl.size() && decl_space(decl[i])) ++i;
  if (i >= decl.size() || decl[i] != '=') return std::nullopt;
  ++i;
  while (i < decl.size() && decl_space(decl[i])) ++i;
  if (i >= decl.size() || (decl[i] != '"' && decl[i] != '\'')) return std::nullopt;
  const char quote = decl[i];
  const std::size_t end = decl.find(quote, i + 1);
  if (end == std::string_view::npos) return std::nullopt;
  return trim_ascii(decl.substr(i + 1, end - i - 1));
}

EmbedResult<std::string> decode_by_declaration(std::string_view bytes) {
  const auto label = declared_label(bytes);
  if (!label) return strict_utf8(bytes);
  const auto encoding = fb2::encoding_for_label(*label);
  if (!encoding)
    return embed_fail(EmbedErrorKind::InvalidDocument, fmt::format("unknown encoding label \"{}\"", *label));
  if (encoding->name == "UTF-16LE" || encoding->name == "UTF-16BE")
    return embed_fail(EmbedErrorKind::InvalidDocument, "the declaration names UTF-16 but the bytes are 8-bit");
  if (encoding->name == "UTF-8") return strict_utf8(bytes);
  return strict_decode(bytes, std::string(encoding->icu_name).c_str());
}

EmbedResult<std::string> decode_raw(std::string_view b) {
  const auto starts = [&](std::string_view sig) { return b.substr(0, sig.size()) == sig; };
  using namespace std::string_view_literals;
  if (b.size() >= 3 && starts("\xEF\xBB\xBF"sv)) return strict_utf8(b.substr(3));
  if (b.size() >= 2 && starts("\xFF\xFE"sv)) return strict_utf16(b.substr(2), false);
  if (b.size() >= 2 && starts("\xFE\xFF"sv)) return strict_utf16(b.substr(2), true);
  if (b.size() >= 4 && starts("\x3C\x00\x3F\x00"sv)) return strict_utf16(b, false);
  if (b.size() >= 4 && starts("\x00\x3C\x00\x3F"sv)) return strict_utf16(b, true);
  return decode_by_declaration(b);
}

}  // namespace

std::string xml_text_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  const auto* p = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto n =
      static_cast<std::int32_t>(std::min<std::size_t>(text.size(), std::numeric_limits<std::int32_t>::max()));
  std::int32_t i = 0;
  while (i < n) {
    const std::int32_t start = i;
    UChar32 c = 0;
    U8_NEXT(p, i, n, c);
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      default:
        // Malformed bytes are kept: the write-back's final parse refuses them.
        if (c >= 0 && forbidden_char(c)) break;
        out.append(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
    }
  }
  return out;
}

std::string series_index_text(double index) {
  if (!std::isfinite(index)) return {};
  if (std::trunc(index) == index) {
    constexpr double kTop = 9223372036854775808.0;  // 2^63
    if (index >= kTop) return std::to_string(std::numeric_limits<std::int64_t>::max());
    if (index <= -kTop) return std::to_string(std::numeric_limits<std::int64_t>::min());
    return std::to_string(static_cast<std::int64_t>(index));
  }
  std::string text = fmt::format("{:.4f}", index);
  while (!text.empty() && text.back() == '0') text.pop_back();
  while (!text.empty() && text.back() == '.') text.pop_back();
  return text;
}

DateParts date_parts_parse(std::string_view text) {
  DateParts parts;
  const std::size_t first = text.find('-');
  parts.year = in_range(read_unsigned(cut_segment(text.substr(0, first), 4)), 1000, 2999);
  if (first == std::string_view::npos) return parts;
  const std::string_view after_year = text.substr(first + 1);
  const std::size_t second = after_year.find('-');
  parts.month = in_range(read_unsigned(after_year.substr(0, second)), 1, 12);
  if (second == std::string_view::npos) return parts;
  const std::string_view after_month = after_year.substr(second + 1);
  parts.day = in_range(read_unsigned(cut_segment(after_month.substr(0, after_month.find('-')), 2)), 1, 31);
  return parts;
}

EmbedResult<std::string> xml_bytes_decode(std::string_view bytes) {
  auto text = decode_raw(bytes);
  if (!text) return text;
  if (text->starts_with("\xEF\xBB\xBF")) text->erase(0, 3);
  xml_declaration_normalize(*text, false);
  return text;
}

void xml_declaration_normalize(std::string& text, bool prepend_missing) {
  std::size_t start = 0;
  while (start < text.size() && decl_space(text[start])) ++start;
  const std::string_view rest = std::string_view(text).substr(start);
  if (starts_declaration(rest)) {
    const std::size_t close = rest.find("?>", 5);
    if (close != std::string_view::npos) {
      text.replace(0, start + close + 2, kUtf8Declaration);
      return;
    }
  }
  if (prepend_missing) text.insert(0, std::string(kUtf8Declaration) + "\n");
}

}  // namespace tarno::meta
