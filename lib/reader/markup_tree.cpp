// The lenient markup parser: a repair pass that makes broken markup readable
// (stray '<' and '&' escaped, HTML named references resolved, comments and
// DOCTYPEs dropped), then a forgiving tree builder.
// Invariants:
//   1. The builder's stack holds a synthetic root at the bottom; its size never
//      exceeds max_depth + 1, so the finished tree is at most max_depth deep.
//   2. Every stored element, attribute and text is charged to the tree budget
//      before it is kept; a passed limit fails the whole parse.
//   3. Tokenizer errors restart one character later; restarts are bounded in
//      number (1,000) and in re-scanned bytes.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <limits>
#include <unordered_set>

#include <unicode/uchar.h>

#include "base/ascii.h"
#include "base/utf8.h"
#include "reader/markup.h"
#include "reader/text_scan.h"
#include "xml/xml.h"

namespace tarno::reader {
namespace {

using Fail = tl::unexpected<ReaderError>;
using base::append_utf8;

constexpr std::string_view kKnownNames[] = {
    // Names that often stand unclosed in book markup.
    "area",
    "base",
    "br",
    "col",
    "embed",
    "hr",
    "img",
    "input",
    "link",
    "meta",
    "param",
    "source",
    "track",
    "wbr",
    "p",
    "li",
    "dt",
    "dd",
    "td",
    "th",
    "tr",
    "option",
    "html",
    "head",
    "body",
    "image",
    "use",
    "rect",
    "path",
    "circle",
    "item",
    "itemref",
    "rootfile",
    "navpoint",
    "content",
    "script",
    "iframe",
    "frame",
    "object",
    "style",
    "font",
    "basefont",
    // XHTML elements (kept and dropped).
    "template",
    "frameset",
    "applet",
    "audio",
    "video",
    "textarea",
    "select",
    "optgroup",
    "datalist",
    "button",
    "keygen",
    "output",
    "progress",
    "meter",
    "portal",
    "fencedframe",
    "isindex",
    "xml",
    "slot",
    "title",
    "div",
    "span",
    "h1",
    "h2",
    "h3",
    "h4",
    "h5",
    "h6",
    "header",
    "footer",
    "section",
    "article",
    "aside",
    "nav",
    "main",
    "address",
    "hgroup",
    "figure",
    "figcaption",
    "blockquote",
    "q",
    "cite",
    "pre",
    "code",
    "kbd",
    "samp",
    "var",
    "tt",
    "em",
    "strong",
    "b",
    "i",
    "u",
    "s",
    "strike",
    "small",
    "big",
    "sub",
    "sup",
    "mark",
    "abbr",
    "acronym",
    "dfn",
    "del",
    "ins",
    "bdi",
    "bdo",
    "ruby",
    "rt",
    "rp",
    "rb",
    "rtc",
    "time",
    "data",
    "center",
    "a",
    "map",
    "ol",
    "ul",
    "dl",
    "menu",
    "table",
    "caption",
    "thead",
    "tbody",
    "tfoot",
    "colgroup",
    "details",
    "summary",
    // SVG elements (kept and dropped), compared case-insensitively.
    "foreignobject",
    "animate",
    "animatecolor",
    "animatemotion",
    "animatetransform",
    "set",
    "mpath",
    "discard",
    "handler",
    "listener",
    "canvas",
    "cursor",
    "metadata",
    "font-face",
    "glyph",
    "missing-glyph",
    "tref",
    "svg",
    "g",
    "defs",
    "desc",
    "symbol",
    "switch",
    "ellipse",
    "line",
    "polyline",
    "polygon",
    "text",
    "tspan",
    "textpath",
    "lineargradient",
    "radialgradient",
    "stop",
    "pattern",
    "clippath",
    "mask",
    "marker",
    "filter",
    "feblend",
    "fecolormatrix",
    "fecomponenttransfer",
    "fecomposite",
    "feconvolvematrix",
    "fediffuselighting",
    "fedisplacementmap",
    "fedistantlight",
    "fedropshadow",
    "feflood",
    "fefunca",
    "fefuncb",
    "fefuncg",
    "fefuncr",
    "fegaussianblur",
    "feimage",
    "femerge",
    "femergenode",
    "femorphology",
    "feoffset",
    "fepointlight",
    "fespecularlighting",
    "fespotlight",
    "fetile",
    "feturbulence",
    "view",
    // MathML elements kept.
    "math",
    "mrow",
    "mi",
    "mo",
    "mn",
    "ms",
    "mtext",
    "mspace",
    "msub",
    "msup",
    "msubsup",
    "munder",
    "mover",
    "munderover",
    "mfrac",
    "msqrt",
    "mroot",
    "mstyle",
    "merror",
    "mpadded",
    "mphantom",
    "mfenced",
    "menclose",
    "mtable",
    "mtr",
    "mtd",
    "mlabeledtr",
    "mmultiscripts",
    "mprescripts",
    "none",
    "semantics",
    "annotation",
    "maligngroup",
    "malignmark",
    "mstack",
    "mlongdiv",
    "msgroup",
    "msrow",
    "mscarries",
    "mscarry",
    "msline",
};

constexpr std::string_view kVoidElements[] = {"area",  "base", "basefont", "br",     "col",     "embed",
                                              "frame", "hr",   "img",      "input",  "isindex", "keygen",
                                              "link",  "meta", "param",    "source", "track",   "wbr"};

bool known_name(std::string_view lower) {
  static const std::unordered_set<std::string_view> names(std::begin(kKnownNames), std::end(kKnownNames));
  return names.count(lower) != 0;
}

using base::ascii_lower;

bool ascii_iequal(std::string_view a, std::string_view b) { return base::ascii_iequal(a, b); }

// Decodes one UTF-8 character at `i` (the input is sanitised UTF-8); answers its length.
std::size_t utf8_at(std::string_view s, std::size_t i, char32_t& cp) {
  const auto c = static_cast<unsigned char>(s[i]);
  std::size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
  if (i + len > s.size()) len = s.size() - i;
  cp = len == 1 ? c : (c & (0xFF >> (len + 1)));
  for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  return len;
}

bool is_xml_char(std::uint64_t v) {
  return v == 0x9 || v == 0xA || v == 0xD || (v >= 0x20 && v <= 0xD7FF) || (v >= 0xE000 && v <= 0xFFFD) ||
         (v >= 0x10000 && v <= 0x10FFFF);
}

// Byte classes of the repair scan. Plain bytes are copied as they are: every
// ASCII character XML allows other than '<' and '&', continuation bytes, and
// lead bytes of sequences that are always XML characters. The input is
// well-formed UTF-8, so only a lead byte EF can start a character XML
// refuses (U+FFFE, U+FFFF); C0 controls other than tab, LF and CR are refused.
enum ByteClass : unsigned char { kPlain = 0, kMarkup = 1, kCheck = 2 };

constexpr std::array<unsigned char, 256> make_byte_classes() {
  std::array<unsigned char, 256> classes{};
  for (int c = 0; c < 0x20; ++c) classes[c] = kCheck;
  classes['\t'] = classes['\n'] = classes['\r'] = kPlain;
  classes['<'] = classes['&'] = kMarkup;
  classes[0xEF] = kCheck;
  return classes;
}
constexpr std::array<unsigned char, 256> kByteClass = make_byte_classes();

unsigned char byte_class(char c) { return kByteClass[static_cast<unsigned char>(c)]; }

// The end of the run of plain bytes that starts at `i`.
std::size_t plain_run_end(std::string_view s, std::size_t i) {
  while (i < s.size() && byte_class(s[i]) == kPlain) ++i;
  return i;
}

// Appends the character at `i` (of class kCheck) when XML allows it; answers its length.
std::size_t append_checked(std::string& out, std::string_view s, std::size_t i) {
  char32_t cp;
  const std::size_t len = utf8_at(s, i, cp);
  if (is_xml_char(cp)) out.append(s.data() + i, len);
  return len;
}

// Appends `s` without the characters XML does not allow.
void append_filtered(std::string& out, std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const std::size_t end = plain_run_end(s, i);
    out.append(s.data() + i, end - i);
    i = end;
    if (i >= s.size()) break;
    if (byte_class(s[i]) == kCheck) {
      i += append_checked(out, s, i);
    } else {
      out.push_back(s[i]);
      ++i;
    }
  }
}

bool is_tag_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == ':' || c == '_';
}

bool is_white_at(std::string_view s, std::size_t i) {
  const char c = s[i];
  if (c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == ' ') return true;
  if (static_cast<unsigned char>(c) < 0x80) return false;
  char32_t cp;
  utf8_at(s, i, cp);
  return u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_WHITE_SPACE);
}

struct TagHead {
  bool end = false;
  std::size_t name_end;  // index just after the name
};

// The tag-head rule, starting just after '<'. `local` receives the
// lower-cased local part of the name (a buffer the caller reuses).
std::optional<TagHead> tag_head(std::string_view s, std::size_t i, std::string& local) {
  TagHead head;
  if (i < s.size() && s[i] == '/') {
    head.end = true;
    ++i;
  }
  const std::size_t start = i;
  while (i < s.size() && is_tag_name_char(s[i])) ++i;
  if (i == start || i >= s.size()) return std::nullopt;
  const char first = s[start];
  if (!(first == '_' || (first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z'))) return std::nullopt;
  if (!(s[i] == '>' || s[i] == '/' || is_white_at(s, i))) return std::nullopt;
  const std::string_view name = s.substr(start, i - start);
  const std::size_t colon = name.rfind(':');
  local.assign(colon == std::string_view::npos ? name : name.substr(colon + 1));
  for (char& c : local) c = base::ascii_lower(c);
  head.name_end = i;
  return head;
}

bool ascii_digit(char c) { return c >= '0' && c <= '9'; }

// A numeric reference name after '#': optional '+', digits in the base. Nothing
// when invalid or beyond 32 bits.
std::optional<std::uint32_t> numeric_reference(std::string_view name) {
  std::string_view digits = name.substr(1);
  int radix = 10;
  if (!digits.empty() && (digits[0] == 'x' || digits[0] == 'X')) {
    radix = 16;
    digits.remove_prefix(1);
  }
  return base::ascii_parse_u32(digits, radix);
}

bool is_predefined(std::string_view name) {
  return name == "lt" || name == "gt" || name == "amp" || name == "quot" || name == "apos";
}

// Repair at '&' (s[i] == '&'): appends the replacement, answers the bytes consumed.
std::size_t repair_amp(std::string_view s, std::size_t i, std::string& out) {
  std::size_t j = i + 1;
  while (j < s.size() && j - i - 1 < 39 &&
         (s[j] == '#' || ascii_digit(s[j]) || (s[j] >= 'a' && s[j] <= 'z') || (s[j] >= 'A' && s[j] <= 'Z')))
    ++j;
  const std::size_t name_len = j - i - 1;
  if (j >= s.size() || s[j] != ';' || name_len == 0) {
    out.append("&amp;");
    return 1;
  }
  const std::string_view name = s.substr(i + 1, name_len);
  const std::size_t consumed = name_len + 2;
  if (is_predefined(name)) {
    out.append(s.substr(i, consumed));
  } else if (name[0] == '#') {
    const auto v = numeric_reference(name);
    if (v && is_xml_char(*v)) out.append(s.substr(i, consumed));
  } else if (auto cp = xml::html_entity_lookup(name)) {
    append_utf8(out, *cp);
  } else {
    out.append("&amp;");
    return 1;
  }
  return consumed;
}

// Skips a DOCTYPE: past the first '>' outside quotes with the bracket depth at
// or below zero; the end of the text when there is none. Recovery may run
// this over the rest of the text several times, so quoted stretches are
// skipped with memchr and others by a table of the five bytes that matter.
std::size_t skip_doctype(std::string_view s, std::size_t i) {
  static constexpr std::array<bool, 256> kStops = [] {
    std::array<bool, 256> stops{};
    for (unsigned char c : {'"', '\'', '[', ']', '>'}) stops[c] = true;
    return stops;
  }();
  long depth = 0;
  while (i < s.size()) {
    while (i < s.size() && !kStops[static_cast<unsigned char>(s[i])]) ++i;
    if (i >= s.size()) break;
    const char c = s[i];
    if (c == '"' || c == '\'') {
      const void* close = std::memchr(s.data() + i + 1, c, s.size() - i - 1);
      if (!close) return s.size();
      i = static_cast<std::size_t>(static_cast<const char*>(close) - s.data()) + 1;
      continue;
    }
    if (c == '[')
      ++depth;
    else if (c == ']')
      --depth;
    else if (depth <= 0)
      return i + 1;
    ++i;
  }
  return s.size();
}

// Is the start tag whose name ends at `name_end` written self-closing?
bool self_closing(std::string_view s, std::size_t name_end) {
  std::size_t at = name_end;
  while (at < s.size() && s[at] != '<' && s[at] != '>') ++at;
  return at < s.size() && s[at] == '>' && at > 0 && s[at - 1] == '/';
}

// Finds `needle` at or after `from`, remembering the first position from
// which it is known to be absent and the last hit, so that many unterminated
// comments, CDATA sections or processing instructions cost one scan to the
// end of the text, not one each.
class TerminatorSearch {
 public:
  TerminatorSearch(std::string_view text, std::string_view needle) : text_(text), needle_(needle) {}
  std::size_t find(std::size_t from) {
    if (from >= absent_from_) return std::string_view::npos;
    if (found_ != std::string_view::npos && searched_from_ <= from && from <= found_) return found_;
    searched_from_ = from;
    found_ = text_.find(needle_, from);
    if (found_ == std::string_view::npos) absent_from_ = from;
    return found_;
  }

 private:
  std::string_view text_;
  std::string_view needle_;
  std::size_t searched_from_ = 0;
  std::size_t found_ = std::string_view::npos;
  std::size_t absent_from_ = std::string_view::npos;
};

// The repair of markup at a '<', with what it needs to know of the whole
// text: the closed names and where comment and CDATA terminators lie.
class Repairer {
 public:
  explicit Repairer(std::string_view text) : text_(text), comment_end_(text, "-->"), cdata_end_(text, "]]>") {
    for (std::size_t at = text.find("</"); at != std::string_view::npos; at = text.find("</", at + 1))
      if (tag_head(text, at + 1, local_)) closed_.insert(local_);
  }

  // REQUIRES: text[pos] == '<'. Appends the replacement, answers where the scan goes on.
  std::size_t at_markup(std::size_t pos, std::string& out) {
    const std::string_view rest = text_.substr(pos);
    if (rest.size() >= 9 && ascii_iequal(rest.substr(0, 9), "<!doctype")) return skip_doctype(text_, pos);
    if (rest.starts_with("<!--")) {
      const std::size_t end = comment_end_.find(pos + 4);
      if (end != std::string_view::npos) return end + 3;
      out.append("&lt;!--");
      return pos + 4;
    }
    if (rest.starts_with("<![CDATA[")) {
      const std::size_t end = cdata_end_.find(pos + 9);
      if (end == std::string_view::npos) {
        out.append("&lt;![CDATA[");
        return pos + 9;
      }
      out.append("<![CDATA[");
      append_filtered(out, text_.substr(pos + 9, end - pos - 9));
      out.append("]]>");
      return end + 3;
    }
    if (rest.size() >= 2 && (rest[1] == '!' || rest[1] == '?')) {
      out.push_back('<');
      return pos + 1;
    }
    if (rest.size() == 1) {
      out.append("&lt;");
      return pos + 1;
    }
    const auto head = tag_head(text_, pos + 1, local_);
    const bool keep =
        head && (head->end || known_name(local_) || closed_.count(local_) || self_closing(text_, head->name_end));
    out.append(keep ? "<" : "&lt;");
    return pos + 1;
  }

 private:
  std::string_view text_;
  TerminatorSearch comment_end_;
  TerminatorSearch cdata_end_;
  std::unordered_set<std::string> closed_;  // lower-cased local names of every end tag
  std::string local_;                       // scratch for tag_head
};

// Where the scan starts: after leading byte order marks and, when the text
// then opens with an XML declaration, after it.
std::size_t repair_start(std::string_view text) {
  std::size_t pos = 0;
  while (text.substr(pos).starts_with("\xEF\xBB\xBF")) pos += 3;
  std::size_t look = pos;
  while (look < text.size() && is_white_at(text, look)) {
    char32_t cp;
    look += utf8_at(text, look, cp);
  }
  if (text.substr(look).starts_with("<?xml")) {
    const std::size_t end = text.find("?>", look);
    if (end != std::string_view::npos) pos = end + 2;
  }
  return pos;
}

// One pass over the text: plain runs are copied whole, refused characters
// dropped, '&' and '<' repaired.
std::string repair(std::string_view text) {
  Repairer repairer(text);
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  detail::advise_huge_pages(out.data(), out.capacity());
  std::size_t pos = repair_start(text);
  while (pos < text.size()) {
    const std::size_t end = plain_run_end(text, pos);
    out.append(text.data() + pos, end - pos);
    pos = end;
    if (pos >= text.size()) break;
    if (byte_class(text[pos]) == kCheck)
      pos += append_checked(out, text, pos);
    else if (text[pos] == '&')
      pos += repair_amp(text, pos, out);
    else
      pos = repairer.at_markup(pos, out);
  }
  return out;
}

// ----- stage 2: tokenizer and tree builder -----

constexpr std::uint64_t kSat = std::numeric_limits<std::uint64_t>::max();
std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) { return a > kSat - b ? kSat : a + b; }

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The first index at or after `i` that decode_text must look at: CR and '&',
// and in attribute values also tab and LF.
std::size_t next_text_special(std::string_view s, std::size_t i, bool attribute) {
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '&' || c == '\r' || (attribute && (c == '\t' || c == '\n'))) return i;
  }
  return s.size();
}

// Appends `s` to `out` with references decoded and line ends normalised;
// false when a reference is not one XML knows (unknown names survive the
// repair pass only when escaped), `out` then holding a part of the text.
bool decode_text_into(std::string_view s, bool attribute, std::string& out) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    const std::size_t plain = next_text_special(s, i, attribute);
    if (plain != i) {
      out.append(s.data() + i, plain - i);
      i = plain - 1;
      continue;
    }
    const char c = s[i];
    if (c == '\r') {
      if (i + 1 < s.size() && s[i + 1] == '\n') ++i;
      out.push_back(attribute ? ' ' : '\n');
    } else if (attribute && (c == '\t' || c == '\n')) {
      out.push_back(' ');
    } else {
      const std::size_t semi = s.find(';', i);
      if (semi == std::string_view::npos) return false;
      const std::string_view name = s.substr(i + 1, semi - i - 1);
      if (name == "lt")
        out.push_back('<');
      else if (name == "gt")
        out.push_back('>');
      else if (name == "amp")
        out.push_back('&');
      else if (name == "quot")
        out.push_back('"');
      else if (name == "apos")
        out.push_back('\'');
      else if (!name.empty() && name[0] == '#') {
        const auto v = numeric_reference(name);
        if (v && is_xml_char(*v))
          append_utf8(out, *v);
        else if (attribute)
          return false;
      } else if (attribute) {
        return false;
      }
      i = semi;
    }
  }
  return true;
}

std::optional<std::string> decode_text(std::string_view s, bool attribute) {
  std::string out;
  out.reserve(s.size());
  if (!decode_text_into(s, attribute, out)) return std::nullopt;
  return out;
}

// Does `s` hold a character XML does not allow?
bool has_disallowed_char(std::string_view s) {
  for (std::size_t i = plain_run_end(s, 0); i < s.size(); i = plain_run_end(s, i)) {
    if (byte_class(s[i]) == kCheck) {
      char32_t cp;
      const std::size_t len = utf8_at(s, i, cp);
      if (!is_xml_char(cp)) return true;
      i += len;
    } else {
      ++i;
    }
  }
  return false;
}

class Builder {
 public:
  Builder(std::string_view text, const ParseOptions& options, bool html)
      : text_(text),
        limits_(options.limits),
        filter_(options.attribute_filter),
        html_(html),
        cdata_end_(text, "]]>"),
        comment_end_(text, "-->"),
        pi_end_(text, "?>") {
    stack_.emplace_back();
  }

  tl::expected<MarkupElement, ReaderError> run() {
    std::size_t errors = 0;
    std::uint64_t rescanned = 0;
    const std::uint64_t rescan_cap = 8 * std::max<std::uint64_t>(text_.size(), 1048576);
    std::size_t run_start = 0;
    while (pos_ < text_.size()) {
      const std::size_t token_start = pos_;
      auto step = token();
      if (!step) return Fail(*step.error() == ReaderError::too_large ? ReaderError::too_large : ReaderError::corrupt);
      if (*step) continue;
      // A tokenizer error: restart one character after where it occurred.
      ++errors;
      rescanned = sat_add(rescanned, text_.size() - run_start);
      if (errors > 1000 || rescanned > rescan_cap) break;
      char32_t cp;
      pos_ = token_start + utf8_at(text_, token_start, cp);
      run_start = pos_;
    }
    while (stack_.size() > 1) close_top();
    for (auto& node : stack_.front().children)
      if (auto* element = std::get_if<MarkupElement>(&node)) return std::move(*element);
    return Fail(ReaderError::corrupt);
  }

 private:
  // One token. The value is true when it was consumed, false on a tokenizer
  // error (the caller recovers); the error is a passed limit.
  tl::expected<bool, std::optional<ReaderError>> token() {
    if (text_[pos_] != '<') return text_token();
    const std::string_view rest = text_.substr(pos_);
    if (rest.starts_with("<![CDATA[")) {
      const std::size_t end = cdata_end_.find(pos_ + 9);
      if (end == std::string_view::npos) return false;
      std::string data;
      const std::string_view raw = text_.substr(pos_ + 9, end - pos_ - 9);
      for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '\r') {
          if (i + 1 < raw.size() && raw[i + 1] == '\n') ++i;
          data.push_back('\n');
        } else {
          data.push_back(raw[i]);
        }
      }
      pos_ = end + 3;
      return add_text(data);
    }
    if (rest.starts_with("<!--")) {
      const std::size_t end = comment_end_.find(pos_ + 4);
      if (end == std::string_view::npos) return false;
      pos_ = end + 3;
      return true;
    }
    if (rest.starts_with("<?")) {
      const std::size_t end = pi_end_.find(pos_ + 2);
      if (end == std::string_view::npos) return false;
      pos_ = end + 2;
      return true;
    }
    if (rest.starts_with("<!")) {
      const std::size_t end = skip_doctype(text_, pos_);
      if (end == text_.size() && text_.back() != '>') return false;
      pos_ = end;
      return true;
    }
    if (rest.starts_with("</")) return end_tag();
    return start_tag();
  }

  tl::expected<bool, std::optional<ReaderError>> text_token() {
    const std::size_t end = std::min(text_.find('<', pos_), text_.size());
    const std::string_view raw = text_.substr(pos_, end - pos_);
    // Text up to the first bare '&' (the repair pass leaves none) is consumed.
    scratch_.clear();
    if (!decode_text_into(raw, false, scratch_)) return false;
    pos_ = end;
    return add_text(scratch_);
  }

  tl::expected<bool, std::optional<ReaderError>> add_text(std::string_view text) {
    if (text.empty()) return true;
    auto& children = stack_.back().children;
    if (!children.empty()) {
      if (auto* last = std::get_if<std::string>(&children.back())) {
        if (!charge(text.size())) return tl::unexpected(ReaderError::too_large);
        last->append(text);
        return true;
      }
    }
    if (!charge(sat_add(text.size(), 32))) return tl::unexpected(ReaderError::too_large);
    children.emplace_back(std::in_place_type<std::string>, text);
    return true;
  }

  bool charge(std::uint64_t bytes) {
    budget_ = sat_add(budget_, bytes);
    return budget_ <= limits_.max_tree_bytes;
  }

  std::size_t name_end(std::size_t i) const {
    while (i < text_.size() && !is_space(text_[i]) && text_[i] != '>' && text_[i] != '/' && text_[i] != '=' &&
           text_[i] != '<')
      ++i;
    return i;
  }

  void skip_space() {
    while (pos_ < text_.size() && is_space(text_[pos_])) ++pos_;
  }

  tl::expected<bool, std::optional<ReaderError>> start_tag() {
    std::size_t i = pos_ + 1;
    const std::size_t ne = name_end(i);
    if (ne == i || ne >= text_.size()) return false;
    MarkupElement element;
    element.name = std::string(text_.substr(i, ne - i));
    const std::size_t saved = pos_;
    pos_ = ne;
    std::uint64_t written = 0;
    bool empty_tag = false;
    while (true) {
      skip_space();
      if (pos_ >= text_.size() || text_[pos_] == '<') {
        pos_ = saved;
        return false;
      }
      if (text_[pos_] == '>') {
        ++pos_;
        break;
      }
      if (text_.substr(pos_).starts_with("/>")) {
        pos_ += 2;
        empty_tag = true;
        break;
      }
      auto attribute = read_attribute();
      if (!attribute) {
        pos_ = saved;
        return false;
      }
      if (!*attribute) continue;  // syntax the tokenizer rejects: skipped
      if (++written > limits_.max_element_attributes) return tl::unexpected(ReaderError::too_large);
      std::string& name = (*attribute)->first;
      std::string& value = (*attribute)->second;
      if (filtered_out(name)) continue;
      const bool duplicate = std::any_of(element.attributes.begin(), element.attributes.end(),
                                         [&](const auto& a) { return a.first == name; });
      if (duplicate || has_disallowed_char(value)) continue;
      if (++stored_attributes_ > limits_.max_attributes) return tl::unexpected(ReaderError::too_large);
      if (!charge(sat_add(name.size() + value.size(), 56))) return tl::unexpected(ReaderError::too_large);
      element.attributes.emplace_back(std::move(name), std::move(value));
    }
    return open_element(std::move(element), empty_tag);
  }

  using Attribute = std::optional<std::pair<std::string, std::string>>;

  // One attribute at pos_. Outer nothing: a tag that cannot be read; inner
  // nothing: an attribute of rejected syntax (no value, or an unquoted one).
  std::optional<Attribute> read_attribute() {
    const std::size_t start = pos_;
    const std::size_t ne = name_end(start);
    if (ne == start) {
      if (text_[start] == '/' || text_[start] == '=') {
        ++pos_;
        return Attribute{};
      }
      return std::nullopt;
    }
    std::string name(text_.substr(start, ne - start));
    pos_ = ne;
    skip_space();
    if (pos_ >= text_.size()) return std::nullopt;
    if (text_[pos_] != '=') return Attribute{};
    ++pos_;
    skip_space();
    if (pos_ >= text_.size()) return std::nullopt;
    const char quote = text_[pos_];
    if (quote != '"' && quote != '\'') {
      while (pos_ < text_.size() && !is_space(text_[pos_]) && text_[pos_] != '>') ++pos_;
      return Attribute{};
    }
    const std::size_t close = text_.find(quote, pos_ + 1);
    if (close == std::string_view::npos) return std::nullopt;
    const std::string_view raw = text_.substr(pos_ + 1, close - pos_ - 1);
    pos_ = close + 1;
    if (raw.find('<') != std::string_view::npos) return Attribute{};
    auto value = decode_text(raw, true);
    return Attribute{std::pair{std::move(name), value ? std::move(*value) : std::string(raw)}};
  }

  tl::expected<bool, std::optional<ReaderError>> open_element(MarkupElement element, bool empty_tag) {
    if (++elements_ > limits_.max_elements) return tl::unexpected(ReaderError::too_large);
    if (stack_.size() > limits_.max_depth) return tl::unexpected(ReaderError::too_large);
    if (!charge(sat_add(element.name.size(), 96))) return tl::unexpected(ReaderError::too_large);
    const std::string local = ascii_lower(markup_local_name(element.name));
    if (html_ && !empty_tag && local == "body") {
      for (std::size_t i = stack_.size(); i-- > 1;) {
        if (ascii_lower(markup_local_name(stack_[i].name)) == "head") {
          while (stack_.size() > i) close_top();
          break;
        }
      }
    }
    const bool is_void =
        html_ && std::find(std::begin(kVoidElements), std::end(kVoidElements), local) != std::end(kVoidElements);
    if (empty_tag || is_void)
      stack_.back().children.emplace_back(std::move(element));
    else
      stack_.push_back(std::move(element));
    return true;
  }

  tl::expected<bool, std::optional<ReaderError>> end_tag() {
    const std::size_t start = pos_ + 2;
    const std::size_t ne = name_end(start);
    if (ne == start) return false;
    const std::string_view name = text_.substr(start, ne - start);
    pos_ = ne;
    skip_space();
    if (pos_ >= text_.size() || text_[pos_] != '>') return false;
    ++pos_;
    for (std::size_t i = stack_.size(); i-- > 1;) {
      const std::string& open = stack_[i].name;
      if (open == name || (html_ && ascii_iequal(open, name))) {
        while (stack_.size() > i) close_top();
        break;
      }
    }
    return true;
  }

  void close_top() {
    MarkupElement element = std::move(stack_.back());
    stack_.pop_back();
    stack_.back().children.emplace_back(std::move(element));
  }

  bool filtered_out(const std::string& name) {
    if (!filter_ || name == "xmlns" || name.starts_with("xmlns:")) return false;
    scratch_.assign(markup_local_name(name));
    for (char& c : scratch_) c = base::ascii_lower(c);
    return !filter_(scratch_);
  }

  std::string_view text_;
  ParseLimits limits_;
  AttributeFilter filter_;
  bool html_;
  std::size_t pos_ = 0;
  std::vector<MarkupElement> stack_;
  std::uint64_t elements_ = 0;
  std::uint64_t stored_attributes_ = 0;
  std::uint64_t budget_ = 0;
  TerminatorSearch cdata_end_;
  TerminatorSearch comment_end_;
  TerminatorSearch pi_end_;
  std::string scratch_;  // decoded text and lower-cased names, reused
};

}  // namespace

tl::expected<MarkupElement, ReaderError> parse_markup_tree(std::string_view text, const ParseOptions& options,
                                                           bool html_mode) {
  // Text from decode_markup_bytes is valid already; only other callers pay for a cleaned copy.
  std::string cleaned;
  if (!detail::valid_utf8_fast(text)) {
    cleaned = utf8_sanitize(text);
    text = cleaned;
  }
  const std::string repaired = repair(text);
  return Builder(repaired, options, html_mode).run();
}

tl::expected<MarkupElement, ReaderError> parse_markup_tree(std::string_view text, const ParseLimits& limits,
                                                           bool html_mode) {
  return parse_markup_tree(text, ParseOptions{limits, nullptr}, html_mode);
}

}  // namespace tarno::reader
