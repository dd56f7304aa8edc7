#include "fb2/repair.h"

#include "zip/handle.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <memory>
#include <set>

#include "base/ascii.h"
#include "fb2/decode.h"
#include "xml/xml.h"

namespace tarno::fb2 {

namespace {

constexpr std::array<std::string_view, 93> kKnown = {"fictionbook",
                                                     "description",
                                                     "title-info",
                                                     "src-title-info",
                                                     "document-info",
                                                     "publish-info",
                                                     "custom-info",
                                                     "genre",
                                                     "author",
                                                     "first-name",
                                                     "middle-name",
                                                     "last-name",
                                                     "nickname",
                                                     "home-page",
                                                     "email",
                                                     "id",
                                                     "book-title",
                                                     "annotation",
                                                     "keywords",
                                                     "date",
                                                     "coverpage",
                                                     "image",
                                                     "lang",
                                                     "src-lang",
                                                     "translator",
                                                     "sequence",
                                                     "program-used",
                                                     "src-url",
                                                     "src-ocr",
                                                     "version",
                                                     "history",
                                                     "book-name",
                                                     "publisher",
                                                     "city",
                                                     "year",
                                                     "isbn",
                                                     "body",
                                                     "title",
                                                     "epigraph",
                                                     "section",
                                                     "p",
                                                     "poem",
                                                     "stanza",
                                                     "v",
                                                     "subtitle",
                                                     "cite",
                                                     "text-author",
                                                     "empty-line",
                                                     "table",
                                                     "tr",
                                                     "td",
                                                     "th",
                                                     "strong",
                                                     "emphasis",
                                                     "style",
                                                     "a",
                                                     "strikethrough",
                                                     "sub",
                                                     "sup",
                                                     "code",
                                                     "binary",
                                                     "output",
                                                     "part",
                                                     "output-document-class",
                                                     "stylesheet",
                                                     "b",
                                                     "i",
                                                     "u",
                                                     "s",
                                                     "em",
                                                     "br",
                                                     "hr",
                                                     "span",
                                                     "div",
                                                     "font",
                                                     "small",
                                                     "big",
                                                     "img",
                                                     "ul",
                                                     "ol",
                                                     "li",
                                                     "h1",
                                                     "h2",
                                                     "h3",
                                                     "h4",
                                                     "h5",
                                                     "h6",
                                                     "blockquote",
                                                     "pre",
                                                     "tt",
                                                     "center",
                                                     "html",
                                                     "head"};

using base::ascii_lower;

bool tag_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == ':' || c == '_';
}

Fb2Result<std::string> unzip_book(std::string_view bytes, const Fb2Limits& limits) {
  auto invalid = [] { return tl::unexpected(Fb2Error{Fb2ErrorKind::ArchiveInvalid, {}}); };
  auto suspicious = [] { return tl::unexpected(Fb2Error{Fb2ErrorKind::ArchiveSuspicious, {}}); };
  const zip::Zip zip = zip::open_bytes(bytes.data(), bytes.size());
  if (!zip) return invalid();
  const zip_int64_t count = zip_get_num_entries(zip.get(), 0);
  if (count < 0) return invalid();
  if (static_cast<std::uint64_t>(count) > limits.max_entries) return suspicious();
  for (zip_int64_t i = 0; i < count; ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(zip.get(), index, 0, &st) != 0 || (st.valid & ZIP_STAT_NAME) == 0) return invalid();
    const std::string_view name(st.name);
    if (!name.empty() && (name.back() == '/' || name.back() == '\\')) continue;
    if (zip::entry_is_symlink(zip.get(), index) || !fb2_is_book_entry(name)) continue;
    const std::uint64_t u = st.size;
    const std::uint64_t c = std::max<std::uint64_t>(st.comp_size, 1);
    if (u > limits.max_entry_bytes || u / c > limits.max_ratio) return suspicious();
    const std::uint64_t ratio_cap = c > UINT64_MAX / limits.max_ratio ? UINT64_MAX : c * limits.max_ratio;
    const std::uint64_t cap = std::min(ratio_cap, limits.max_entry_bytes);
    zip::File file(zip_fopen_index(zip.get(), index, 0));
    if (!file) return invalid();
    std::string out;
    std::array<char, 65536> buf{};
    for (;;) {
      const zip_int64_t n = zip_fread(file.get(), buf.data(), buf.size());
      if (n < 0) return invalid();
      if (n == 0) break;
      out.append(buf.data(), static_cast<std::size_t>(n));
      if (out.size() > cap) return suspicious();
    }
    return out;
  }
  return tl::unexpected(Fb2Error{Fb2ErrorKind::NotFb2, {}});
}

bool allowed(UChar32 c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
         (c >= 0x10000 && c <= 0x10FFFF);
}

// Whether the start tag whose name ends at `after_name` closes itself.
bool self_closing(std::string_view rest) {
  const std::size_t at = rest.find_first_of("<>");
  return at != std::string_view::npos && rest[at] == '>' && at > 0 && rest[at - 1] == '/';
}

}  // namespace

bool fb2_is_book_entry(std::string_view name) {
  const std::string lower = ascii_lower(name);
  if (lower.size() < 4 || lower.compare(lower.size() - 4, 4, ".fb2") != 0) return false;
  std::size_t start = 0;
  std::string_view last;
  for (std::size_t i = 0; i <= lower.size(); ++i) {
    if (i == lower.size() || lower[i] == '/' || lower[i] == '\\') {
      const std::string_view part = std::string_view(lower).substr(start, i - start);
      if (part == "__macosx") return false;
      last = part;
      start = i + 1;
    }
  }
  return last.substr(0, 2) != "._";
}

std::optional<TagAt> fb2_tag_at(std::string_view s) {
  TagAt tag;
  if (!s.empty() && s[0] == '/') {
    tag.closing = true;
    s.remove_prefix(1);
  }
  std::size_t n = 0;
  while (n < s.size() && tag_name_char(s[n])) ++n;
  if (n == 0 || n == s.size()) return std::nullopt;
  if (!(s[0] == '_' || (s[0] >= 'a' && s[0] <= 'z') || (s[0] >= 'A' && s[0] <= 'Z'))) return std::nullopt;
  const char after = s[n];
  bool ok = after == '>' || after == '/';
  if (!ok) {
    UChar32 c = 0;
    std::int32_t i = 0;
    U8_NEXT(reinterpret_cast<const std::uint8_t*>(s.data() + n), i, static_cast<std::int32_t>(s.size() - n), c);
    ok = c >= 0 && (c == 0x0B || u_isUWhiteSpace(c));
  }
  if (!ok) return std::nullopt;
  const std::string_view name = s.substr(0, n);
  const std::size_t colon = name.rfind(':');
  tag.name = ascii_lower(colon == std::string_view::npos ? name : name.substr(colon + 1));
  tag.rest = s.substr(n);
  return tag;
}

std::string fb2_strip_invalid_chars(std::string_view text, bool& changed) {
  std::string out;
  out.reserve(text.size());
  std::int32_t i = 0;
  const auto n = static_cast<std::int32_t>(text.size());
  while (i < n) {
    const std::int32_t at = i;
    UChar32 c = 0;
    U8_NEXT(reinterpret_cast<const std::uint8_t*>(text.data()), i, n, c);
    if (c < 0 || !allowed(c)) {
      changed = true;
      continue;
    }
    out.append(text.substr(static_cast<std::size_t>(at), static_cast<std::size_t>(i - at)));
  }
  return out;
}

std::string fb2_repair_text(std::string_view text, bool& changed) {
  std::set<std::string> closing;
  for (std::size_t at = text.find("</"); at != std::string_view::npos; at = text.find("</", at + 2)) {
    if (auto tag = fb2_tag_at(text.substr(at + 1))) closing.insert(tag->name);
  }
  while (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  if (text.substr(0, 5) == "<?xml") {
    const std::size_t end = text.find("?>");
    if (end != std::string_view::npos) text.remove_prefix(end + 2);
  }
  std::string out;
  out.reserve(text.size());
  // Once a closing "-->" or "]]>" is known to be missing from some point on,
  // later openers after that point need no second search: a text full of
  // unterminated openers stays one linear pass.
  std::size_t no_comment_end_from = std::string_view::npos;
  std::size_t no_cdata_end_from = std::string_view::npos;
  auto find_end = [&text](std::string_view close, std::size_t from, std::size_t& none_from) {
    if (from >= none_from) return std::string_view::npos;
    const std::size_t at = text.find(close, from);
    if (at == std::string_view::npos) none_from = from;
    return at;
  };
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t stop = std::min(text.find_first_of("<&", i), text.size());
    out += fb2_strip_invalid_chars(text.substr(i, stop - i), changed);
    i = stop;
    if (i >= text.size()) break;
    const std::string_view rest = text.substr(i);
    if (rest[0] == '&') {
      const xml::AmpRepair fix = xml::xml_amp_repair(rest);
      if (fix.replacement != rest.substr(0, fix.consumed)) changed = true;
      out += fix.replacement;
      i += fix.consumed;
      continue;
    }
    if (rest.size() >= 9 && (rest.substr(0, 9) == "<!DOCTYPE" || rest.substr(0, 9) == "<!doctype")) {
      long depth = 0;
      std::size_t j = 0;
      for (; j < rest.size(); ++j) {
        if (rest[j] == '[') ++depth;
        if (rest[j] == ']') --depth;
        if (rest[j] == '>' && depth <= 0) break;
      }
      i = j < rest.size() ? i + j + 1 : text.size();
      changed = true;
      continue;
    }
    if (rest.size() >= 4 && rest.substr(0, 4) == "<!--") {
      const std::size_t end = find_end("-->", i + 4, no_comment_end_from);
      if (end != std::string_view::npos) {
        i = end + 3;
      } else {
        out += "&lt;!--";
        changed = true;
        i += 4;
      }
      continue;
    }
    if (rest.size() >= 9 && rest.substr(0, 9) == "<![CDATA[") {
      const std::size_t end = find_end("]]>", i + 9, no_cdata_end_from);
      if (end != std::string_view::npos) {
        out += "<![CDATA[";
        out += fb2_strip_invalid_chars(text.substr(i + 9, end + 3 - (i + 9)), changed);
        i = end + 3;
      } else {
        out += "&lt;![CDATA[";
        changed = true;
        i += 9;
      }
      continue;
    }
    if (rest.size() > 1 && (rest[1] == '!' || rest[1] == '?')) {
      out += '<';
      ++i;
      continue;
    }
    const auto tag = fb2_tag_at(rest.substr(1));
    bool keep = false;
    if (tag) {
      keep = tag->closing || std::find(kKnown.begin(), kKnown.end(), tag->name) != kKnown.end() ||
             closing.count(tag->name) != 0 || self_closing(tag->rest);
    }
    if (keep) {
      out += '<';
    } else {
      out += "&lt;";
      changed = true;
    }
    ++i;
  }
  return out;
}

Fb2Result<Fb2Element> fb2_repair(std::string_view bytes, const Fb2Limits& limits, bool metadata_only,
                                 std::vector<Fb2Warning>& warnings) {
  if (bytes.size() > limits.max_file_bytes) return tl::unexpected(Fb2Error{Fb2ErrorKind::TooLarge, {}});
  std::string unpacked;
  std::string_view book = bytes;
  if (bytes.size() >= 4 && bytes.substr(0, 4) == std::string_view("PK\x03\x04", 4)) {
    auto entry = unzip_book(bytes, limits);
    if (!entry) return tl::unexpected(entry.error());
    unpacked = std::move(*entry);
    book = unpacked;
  }
  std::string decoded = fb2_encoding_detect(book, warnings);
  unpacked.clear();
  unpacked.shrink_to_fit();
  bool changed = false;
  const std::string repaired = fb2_repair_text(decoded, changed);
  decoded.clear();
  decoded.shrink_to_fit();
  if (changed) warnings.push_back({Fb2WarningKind::MarkupRepaired, {}, {}, 0});
  return fb2_tree_build(repaired, limits, metadata_only, warnings);
}

}  // namespace tarno::fb2
