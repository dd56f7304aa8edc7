// Font names and dialog texts. The hidden-character set is shared by both
// rules: a name ends up in CSS font-family declarations and in the UI, a
// label in a native dialog, and neither may hide or reorder text.
#include "app/fonts/font_names.h"

#include <array>
#include <cstdint>
#include <utility>

#include "base/utf8.h"
#include "bookserve/text.h"

namespace tarno::app::fonts {
namespace {

using bookserve::is_unicode_space;
using bookserve::utf8_decode_at;

constexpr std::array<std::pair<char32_t, char32_t>, 14> kHidden = {{
    {0x0000, 0x001F},
    {0x007F, 0x009F},
    {0x00AD, 0x00AD},
    {0x0600, 0x0605},
    {0x061C, 0x061C},
    {0x06DD, 0x06DD},
    {0x070F, 0x070F},
    {0x180E, 0x180E},
    {0x200B, 0x200F},
    {0x2028, 0x202E},
    {0x2060, 0x206F},
    {0xFEFF, 0xFEFF},
    {0xFFF9, 0xFFFB},
    {0xE0000, 0xE007F},
}};

bool is_syntax_char(char32_t c) {
  switch (c) {
    case '"':
    case '\'':
    case '(':
    case ')':
    case ';':
    case '<':
    case '>':
    case '\\':
    case '{':
    case '}':
      return true;
    default:
      return false;
  }
}

std::uint16_t be16(std::string_view b, std::size_t at) {
  return static_cast<std::uint16_t>((static_cast<unsigned char>(b[at]) << 8) | static_cast<unsigned char>(b[at + 1]));
}

std::uint32_t be32(std::string_view b, std::size_t at) { return (std::uint32_t{be16(b, at)} << 16) | be16(b, at + 2); }

// UTF-16BE to UTF-8; nullopt on an unpaired surrogate.
std::optional<std::string> utf16be_to_utf8(std::string_view bytes) {
  std::string out;
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    char32_t c = be16(bytes, i);
    if (c >= 0xDC00 && c <= 0xDFFF) return std::nullopt;
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 3 >= bytes.size()) return std::nullopt;
      const char32_t low = be16(bytes, i + 2);
      if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
      c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
      i += 2;
    }
    base::append_utf8(out, c);
  }
  return out;
}

struct Candidate {
  std::string name;
  int rank = -1;
};

std::optional<Candidate> name_record(std::string_view table, std::size_t record, std::size_t storage) {
  const std::uint16_t platform = be16(table, record), encoding = be16(table, record + 2),
                      language = be16(table, record + 4), name_id = be16(table, record + 6),
                      length = be16(table, record + 8), offset = be16(table, record + 10);
  if ((name_id != 1 && name_id != 16) || length < 1 || length > 512) return std::nullopt;
  if (storage + offset + length > table.size()) return std::nullopt;
  const std::string_view raw = table.substr(storage + offset, length);
  std::optional<std::string> text;
  int source_rank = 0;
  if (platform == 0 || platform == 3) {
    if (length % 2 != 0) return std::nullopt;
    text = utf16be_to_utf8(raw);
    source_rank = platform == 3 && language == 0x0409 ? 3 : 2;
  } else if (platform == 1) {
    if (encoding != 0) return std::nullopt;
    for (char ch : raw)
      if (ch < 0x20 || ch > 0x7E) return std::nullopt;
    text = std::string(raw);
    source_rank = 1;
  }
  if (!text) return std::nullopt;
  auto clean = font_name_clean(*text);
  if (!clean) return std::nullopt;
  return Candidate{std::move(*clean), (name_id == 16 ? 4 : 0) + source_rank};
}

}  // namespace

bool is_hidden_char(char32_t c) {
  for (const auto& [low, high] : kHidden)
    if (c >= low && c <= high) return true;
  return false;
}

std::optional<std::string> font_name_clean(std::string_view text) {
  std::string out;
  bool pending_space = false;
  std::size_t kept = 0;
  for (std::size_t i = 0, n = 0; i < text.size() && kept < 80; i += n) {
    const char32_t c = utf8_decode_at(text, i, n);
    if (is_hidden_char(c) || is_syntax_char(c)) continue;
    if (is_unicode_space(c)) {
      pending_space = !out.empty();
      continue;
    }
    if (pending_space) {
      out += ' ';
      pending_space = false;
      if (++kept == 80) break;  // the cut lands on the space, trimmed below
    }
    base::append_utf8(out, c);
    ++kept;
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  if (out.empty()) return std::nullopt;
  return out;
}

std::optional<std::string> font_family_name(std::string_view bytes) {
  if (bytes.size() < 12) return std::nullopt;
  const std::size_t tables = std::min<std::size_t>(be16(bytes, 4), 512);
  std::optional<std::string_view> name_table;
  for (std::size_t i = 0; i < tables && 12 + 16 * (i + 1) <= bytes.size(); ++i) {
    const std::size_t at = 12 + 16 * i;
    if (bytes.substr(at, 4) != "name") continue;
    const std::uint64_t offset = be32(bytes, at + 8), length = be32(bytes, at + 12);
    if (length < 6 || offset + length > bytes.size()) return std::nullopt;
    name_table = bytes.substr(offset, length);
    break;
  }
  if (!name_table) return std::nullopt;
  const std::string_view table = *name_table;
  const std::size_t storage = be16(table, 4);
  if (storage > table.size()) return std::nullopt;
  const std::size_t count = std::min<std::size_t>(be16(table, 2), 2048);
  std::optional<Candidate> best;
  for (std::size_t j = 0; j < count && 6 + 12 * (j + 1) <= table.size(); ++j) {
    auto candidate = name_record(table, 6 + 12 * j, storage);
    if (candidate && (!best || candidate->rank > best->rank)) best = std::move(candidate);
  }
  if (!best) return std::nullopt;
  return best->name;
}

std::string font_name_from_file(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  if (name.empty() || name == "." || name == "..") return "Font";
  const auto dot = name.rfind('.');
  std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
  if (!base::valid_utf8(stem)) return "Font";
  for (char& ch : stem)
    if (ch == '-' || ch == '_') ch = ' ';
  return font_name_clean(stem).value_or("Font");
}

std::optional<std::string> ui_label_check(std::string_view text) {
  if (!base::valid_utf8(text)) return std::nullopt;
  const std::string_view trimmed = bookserve::trim_unicode_space(text);
  std::size_t count = 0;
  for (std::size_t i = 0, n = 0; i < trimmed.size(); i += n) {
    if (is_hidden_char(utf8_decode_at(trimmed, i, n))) return std::nullopt;
    ++count;
  }
  if (count == 0 || count > 200) return std::nullopt;
  return std::string(trimmed);
}

}  // namespace tarno::app::fonts
