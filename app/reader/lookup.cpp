#include "app/reader/lookup.h"

#include "base/utf8.h"
#include "bookserve/text.h"

namespace tarno::app::reader {
namespace {

using bookserve::utf8_decode_at;

bool is_invisible(char32_t c) {
  return c == 0xAD || c == 0x61C || c == 0x6DD || c == 0x70F || c == 0x180E || c == 0xFEFF ||
         (c >= 0x600 && c <= 0x605) || (c >= 0x200B && c <= 0x200F) || (c >= 0x2028 && c <= 0x202E) ||
         (c >= 0x2060 && c <= 0x206F) || (c >= 0xFFF9 && c <= 0xFFFB) || (c >= 0xE0000 && c <= 0xE007F);
}

bool is_edge_punctuation(char32_t c) {
  switch (c) {
    case '!':
    case '"':
    case '\'':
    case '(':
    case ')':
    case ',':
    case '-':
    case '.':
    case ':':
    case ';':
    case '?':
    case '[':
    case ']':
    case '`':
    case '{':
    case '}':
    case 0xAB:
    case 0xBB:
    case 0x2013:
    case 0x2014:
    case 0x2026:
      return true;
    default:
      return c >= 0x2018 && c <= 0x201F;
  }
}

std::u32string decode(std::string_view text) {
  std::u32string out;
  for (std::size_t i = 0, n = 0; i < text.size(); i += n) out += utf8_decode_at(text, i, n);
  return out;
}

std::string encode(std::u32string_view text) {
  std::string out;
  for (char32_t c : text) base::append_utf8(out, c);
  return out;
}

}  // namespace

std::optional<std::string> lookup_term_clean(std::string_view text) {
  if (!base::valid_utf8(text)) return std::nullopt;
  std::u32string kept;
  for (char32_t c : decode(text)) {
    if (c != '\t' && bookserve::is_control(c)) return std::nullopt;
    if (!is_invisible(c)) kept += c;
  }
  std::size_t begin = 0, end = kept.size();
  while (begin < end && bookserve::is_unicode_space(kept[begin])) ++begin;
  while (end > begin && bookserve::is_unicode_space(kept[end - 1])) --end;
  while (begin < end && is_edge_punctuation(kept[begin])) ++begin;
  while (end > begin && is_edge_punctuation(kept[end - 1])) --end;
  std::u32string term;
  bool gap = false;
  int spaces = 0;
  for (std::size_t i = begin; i < end; ++i) {
    if (bookserve::is_unicode_space(kept[i])) {
      gap = true;
      continue;
    }
    if (gap && !term.empty()) {
      term += U' ';
      ++spaces;
    }
    gap = false;
    term += kept[i];
  }
  if (term.empty() || spaces > 2 || term.size() > 120) return std::nullopt;
  return encode(term);
}

std::optional<std::string> definition_clean(std::string_view text) {
  if (!base::valid_utf8(text)) return std::nullopt;
  std::u32string out;
  int line_feeds = 0;  // line feeds kept in a row at the end of `out`
  for (char32_t c : decode(text)) {
    if (out.size() >= 2000) break;
    if (c == '\r') continue;
    if (c == '\n') {
      if (out.empty() || line_feeds >= 2) continue;
      out += c;
      ++line_feeds;
      continue;
    }
    if (bookserve::is_control(c) || is_invisible(c)) continue;
    out += c;
    line_feeds = 0;
  }
  std::size_t begin = 0, end = out.size();
  while (begin < end && bookserve::is_unicode_space(out[begin])) ++begin;
  while (end > begin && bookserve::is_unicode_space(out[end - 1])) --end;
  if (begin == end) return std::nullopt;
  return encode(std::u32string_view(out).substr(begin, end - begin));
}

}  // namespace tarno::app::reader
