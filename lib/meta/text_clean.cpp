// Metadata normalisers. meta_text_clean's cut: the kept-character count is
// compared with max_chars before each kept character (not before its pending
// space), so a result can hold max_chars + 1 characters.
#include "meta/text_clean.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/ucnv.h>

#include "base/ascii.h"
#include "reader/epub_docs.h"
#include "reader/sniff.h"

namespace tarno::meta {
namespace {

bool is_separator(UChar32 c) {
  return u_hasBinaryProperty(c, UCHAR_WHITE_SPACE) || c <= 0x1F || (c >= 0x7F && c <= 0x9F);
}

bool is_invisible(UChar32 c) {
  return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) ||
         c == 0xFEFF || c == 0xFFFD;
}

void append_cp(std::string& out, UChar32 c) { icu::UnicodeString(c).toUTF8String(out); }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::optional<std::string> html_reference(std::string_view name) {
  static const std::pair<std::string_view, std::string_view> kNamed[] = {
      {"lt", "<"},         {"gt", ">"},         {"amp", "&"},         {"quot", "\""},
      {"apos", "'"},       {"nbsp", " "},       {"mdash", "\u2014"},  {"ndash", "\u2013"},
      {"laquo", "\u00AB"}, {"raquo", "\u00BB"}, {"hellip", "\u2026"},
  };
  for (const auto& [n, v] : kNamed)
    if (n == name) return std::string(v);
  if (name.size() >= 2 && name[0] == '#') {
    const bool hex = name[1] == 'x' || name[1] == 'X';
    auto v = base::ascii_parse_u32(name.substr(hex ? 2 : 1), hex ? 16 : 10);
    if (!v || *v > 0x10FFFF || (*v >= 0xD800 && *v <= 0xDFFF)) return std::nullopt;
    std::string out;
    if (*v == 0)
      out.push_back('\0');
    else
      append_cp(out, static_cast<UChar32>(*v));
    return out;
  }
  return std::nullopt;
}

bool is_block_tag(std::string_view name) {
  static const std::string_view kBlocks[] = {"p",  "br", "li", "h1", "h2",  "h3",
                                             "h4", "h5", "h6", "tr", "div", "blockquote"};
  for (auto b : kBlocks)
    if (b == name) return true;
  return false;
}

std::size_t count_chars(std::string_view s) {
  std::size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

}  // namespace

bool has_letter(std::string_view text) {
  const icu::UnicodeString u =
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  for (int32_t i = 0; i < u.length(); i = u.moveIndex32(i, 1))
    if (u_hasBinaryProperty(u.char32At(i), UCHAR_ALPHABETIC)) return true;
  return false;
}

std::string_view trim_space(std::string_view text) { return reader::trim_unicode(text); }

std::string windows1252_to_utf8(std::string_view bytes) {
  UErrorCode status = U_ZERO_ERROR;
  icu::UnicodeString u(bytes.data(), static_cast<int32_t>(bytes.size()), "windows-1252");
  std::string out;
  u.toUTF8String(out);
  (void)status;
  return out;
}

std::optional<std::string> meta_text_clean(std::string_view text, std::size_t max_chars) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  if (U_SUCCESS(status)) {
    icu::UnicodeString normalized = nfc->normalize(u, status);
    if (U_SUCCESS(status)) u = std::move(normalized);
  }
  std::string out;
  out.reserve(std::min<std::size_t>(text.size(), max_chars * 4 + 4));
  std::size_t count = 0;
  bool pending = false;
  for (int32_t i = 0; i < u.length(); i = u.moveIndex32(i, 1)) {
    const UChar32 c = u.char32At(i);
    if (is_separator(c)) {
      if (!out.empty()) pending = true;
      continue;
    }
    if (is_invisible(c)) continue;
    if (count >= max_chars) break;
    if (pending) {
      out.push_back(' ');
      ++count;
      pending = false;
    }
    append_cp(out, c);
    ++count;
  }
  if (out.empty()) return std::nullopt;
  return out;
}

std::string meta_html_to_text(std::string_view text) {
  std::string pass1;
  pass1.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t lt = text.find('<', pos);
    if (lt == std::string_view::npos) {
      pass1.append(text.substr(pos));
      break;
    }
    pass1.append(text.substr(pos, lt - pos));
    const std::size_t gt = text.find('>', lt + 1);
    if (gt == std::string_view::npos) break;
    std::string_view content = text.substr(lt + 1, gt - lt - 1);
    while (!content.empty() && content.front() == '/') content.remove_prefix(1);
    std::string name;
    for (char c : content) {
      const char l = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
      if (!((l >= 'a' && l <= 'z') || is_digit(l))) break;
      name.push_back(l);
    }
    if (is_block_tag(name)) pass1.push_back('\n');
    pos = gt + 1;
  }
  if (pass1.find('&') == std::string::npos) return pass1;
  std::string out;
  out.reserve(pass1.size());
  pos = 0;
  while (pos < pass1.size()) {
    const std::size_t amp = pass1.find('&', pos);
    if (amp == std::string::npos) {
      out.append(pass1, pos, std::string::npos);
      break;
    }
    out.append(pass1, pos, amp - pos);
    const std::size_t semi = pass1.find(';', amp + 1);
    std::optional<std::string> decoded;
    if (semi != std::string::npos && semi - amp - 1 >= 1 && semi - amp - 1 <= 10)
      decoded = html_reference(std::string_view(pass1).substr(amp + 1, semi - amp - 1));
    if (decoded) {
      out.append(*decoded);
      pos = semi + 1;
    } else {
      out.push_back('&');
      pos = amp + 1;
    }
  }
  return out;
}

std::optional<std::string> meta_description_clean(std::string_view text) {
  std::string joined;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t lf = text.find('\n', start);
    const std::size_t end = lf == std::string_view::npos ? text.size() : lf;
    if (auto line = meta_text_clean(text.substr(start, end - start), 20000)) {
      if (!joined.empty()) joined.append("\n\n");
      joined.append(*line);
    }
    if (lf == std::string_view::npos) break;
    start = lf + 1;
  }
  if (count_chars(joined) > 20000) {
    std::size_t n = 0, i = 0;
    for (; i < joined.size(); ++i) {
      if ((static_cast<unsigned char>(joined[i]) & 0xC0) != 0x80 && n++ == 20000) break;
    }
    joined.resize(i);
  }
  const std::string_view trimmed = trim_space(joined);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::optional<std::string> meta_isbn_normalize(std::string_view text) {
  std::string t = ascii_lower(trim_space(text));
  std::string_view s = t;
  if (s.size() > 8 && s.starts_with("urn:isbn:"))
    s.remove_prefix(9);
  else if (s.starts_with("isbn:"))
    s.remove_prefix(5);
  else if (s.starts_with("isbn"))
    s.remove_prefix(4);
  s = trim_space(s);
  std::vector<int> values;
  for (char c : s) {
    if (is_digit(c)) {
      values.push_back(c - '0');
      if (values.size() > 13) return std::nullopt;
    } else if (c == ' ' || c == '-') {
      continue;
    } else if (c == 'x' && values.size() == 9) {
      values.push_back(10);
    } else {
      return std::nullopt;
    }
  }
  if (values.size() == 13) {
    int sum = 0;
    for (std::size_t i = 0; i < 13; ++i) {
      if (values[i] > 9) return std::nullopt;
      sum += values[i] * (i % 2 == 0 ? 1 : 3);
    }
    if (sum % 10 != 0) return std::nullopt;
  } else if (values.size() == 10) {
    int sum = 0;
    for (std::size_t i = 0; i < 10; ++i) {
      if (i < 9 && values[i] > 9) return std::nullopt;
      sum += values[i] * static_cast<int>(10 - i);
    }
    if (sum % 11 != 0) return std::nullopt;
  } else {
    return std::nullopt;
  }
  std::string out;
  for (int v : values) out.push_back(v == 10 ? 'X' : static_cast<char>('0' + v));
  return out;
}

std::optional<std::string> meta_date_normalize(std::string_view text) {
  const std::string_view s = trim_space(text);
  if (s.size() < 4 || !is_digit(s[0]) || !is_digit(s[1]) || !is_digit(s[2]) || !is_digit(s[3])) return std::nullopt;
  if (s.size() >= 5 && is_digit(s[4])) return std::nullopt;
  int year = 0;
  std::from_chars(s.data(), s.data() + 4, year);
  if (year < 1000 || year > 2999) return std::nullopt;
  if (s.size() >= 7 && s[4] == '-' && is_digit(s[5]) && is_digit(s[6])) {
    const int month = (s[5] - '0') * 10 + (s[6] - '0');
    if (month >= 1 && month <= 12) {
      if (s.size() >= 10 && s[7] == '-' && is_digit(s[8]) && is_digit(s[9])) {
        const int day = (s[8] - '0') * 10 + (s[9] - '0');
        if (day >= 1 && day <= 31) return std::string(s.substr(0, 10));
      }
      return std::string(s.substr(0, 7));
    }
  }
  return std::string(s.substr(0, 4));
}

std::optional<std::string> meta_language_normalize(std::string_view text) {
  std::string s(trim_space(text));
  if (s.empty() || s.size() > 35) return std::nullopt;
  for (char& c : s) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || is_digit(c) || c == '-' || c == '_';
    if (!ok) return std::nullopt;
    if (c == '_') c = '-';
  }
  const std::size_t dash = s.find('-');
  const std::string primary = ascii_lower(s.substr(0, dash));
  if (primary.size() < 2 || primary.size() > 8 || primary == "und") return std::nullopt;
  if (dash == std::string::npos) return primary;
  return primary + s.substr(dash);
}

std::optional<double> series_index_parse(std::string_view text) {
  std::string s(trim_space(text));
  for (char& c : s)
    if (c == ',') c = '.';
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  std::size_t int_digits = 0, frac_digits = 0;
  while (i < s.size() && is_digit(s[i])) ++i, ++int_digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && is_digit(s[i])) ++i, ++frac_digits;
  }
  if (int_digits + frac_digits == 0) return std::nullopt;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t exp_digits = 0;
    while (i < s.size() && is_digit(s[i])) ++i, ++exp_digits;
    if (exp_digits == 0) return std::nullopt;
  }
  if (i != s.size()) return std::nullopt;
  // from_chars reads "2.5" the same under every locale; strtod follows the
  // process locale, which GTK takes from the environment ("2,5" in ru_RU).
  const char* first = s.data() + (s[0] == '+' ? 1 : 0);
  double v = 0;
  const auto [end, ec] = std::from_chars(first, s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  if (!std::isfinite(v) || v < 0 || v >= 100000) return std::nullopt;
  return v;
}

void meta_identifier_push(std::vector<Identifier>& list, std::string_view type, std::string_view value) {
  if (list.size() >= 20) return;
  for (const auto& id : list)
    if (id.type == type && id.value == value) return;
  list.push_back({std::string(type), std::string(value)});
}

bool meta_list_contains(const std::vector<std::string>& list, std::string_view text) {
  for (const auto& s : list)
    if (s == text) return true;
  return false;
}

std::optional<std::pair<std::vector<std::uint8_t>, std::string>> cover_image_accept(std::vector<std::uint8_t> bytes) {
  const auto type =
      reader::sniff_image_type(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  if (!type || *type == "image/gif") return std::nullopt;
  return std::pair{std::move(bytes), std::string(*type)};
}

}  // namespace tarno::meta
