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
#include <cstdint>
#include <limits>
#include <unordered_set>

#include <unicode/uchar.h>

#include "base/ascii.h"
#include "base/utf8.h"
#include "reader/markup.h"
#include "xml/xml.h"

namespace tarno::reader {
namespace {

using Fail = tl::unexpected<ReaderError>;
using base::append_utf8;

constexpr std::string_view kKnownNames[] = {
    // Names that often stand unclosed in book markup.
    "area", "base", "br", "col", "embed", "hr", "img", "input", "link", "meta", "param", "source", "track", "wbr",
    "p", "li", "dt", "dd", "td", "th", "tr", "option", "html", "head", "body", "image", "use", "rect", "path",
    "circle", "item", "itemref", "rootfile", "navpoint", "content", "script", "iframe", "frame", "object", "style",
    "font", "basefont",
    // XHTML elements (kept and dropped).
    "template", "frameset", "applet", "audio", "video", "textarea", "select", "optgroup", "datalist", "button",
    "keygen", "output", "progress", "meter", "portal", "fencedframe", "isindex", "xml", "slot", "title", "div",
    "span", "h1", "h2", "h3", "h4", "h5", "h6", "header", "footer", "section", "article", "aside", "nav", "main",
    "address", "hgroup", "figure", "figcaption", "blockquote", "q", "cite", "pre", "code", "kbd", "samp", "var",
    "tt", "em", "strong", "b", "i", "u", "s", "strike", "small", "big", "sub", "sup", "mark", "abbr", "acronym",
    "dfn", "del", "ins", "bdi", "bdo", "ruby", "rt", "rp", "rb", "rtc", "time", "data", "center", "a", "map", "ol",
    "ul", "dl", "menu", "table", "caption", "thead", "tbody", "tfoot", "colgroup", "details", "summary",
    // SVG elements (kept and dropped), compared case-insensitively.
    "foreignobject", "animate", "animatecolor", "animatemotion", "animatetransform", "set", "mpath", "discard",
    "handler", "listener", "canvas", "cursor", "metadata", "font-face", "glyph", "missing-glyph", "tref", "svg",
    "g", "defs", "desc", "symbol", "switch", "ellipse", "line", "polyline", "polygon", "text", "tspan", "textpath",
    "lineargradient", "radialgradient", "stop", "pattern", "clippath", "mask", "marker", "filter", "feblend",
    "fecolormatrix", "fecomponenttransfer", "fecomposite", "feconvolvematrix", "fediffuselighting",
    "fedisplacementmap", "fedistantlight", "fedropshadow", "feflood", "fefunca", "fefuncb", "fefuncg", "fefuncr",
    "fegaussianblur", "feimage", "femerge", "femergenode", "femorphology", "feoffset", "fepointlight",
    "fespecularlighting", "fespotlight", "fetile", "feturbulence", "view",
    // MathML elements kept.
    "math", "mrow", "mi", "mo", "mn", "ms", "mtext", "mspace", "msub", "msup", "msubsup", "munder", "mover",
    "munderover", "mfrac", "msqrt", "mroot", "mstyle", "merror", "mpadded", "mphantom", "mfenced", "menclose",
    "mtable", "mtr", "mtd", "mlabeledtr", "mmultiscripts", "mprescripts", "none", "semantics", "annotation",
    "maligngroup", "malignmark", "mstack", "mlongdiv", "msgroup", "msrow", "mscarries", "mscarry", "msline",
};

constexpr std::string_view kVoidElements[] = {"area", "base", "basefont", "br", "col", "embed", "frame", "hr", "img",
                                               "input", "isindex", "keygen", "link", "meta", "param", "source",
                                               "track", "wbr"};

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

// Appends `s` without the characters XML does not allow.
void append_filtered(std::string& out, std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    if ((c >= 0x20 && c < 0x80) || c == '\t' || c == '\n' || c == '\r') {
      std::size_t j = i + 1;
      while (j < s.size()) {
        const auto d = static_cast<unsigned char>(s[j]);
        if (!((d >= 0x20 && d < 0x80) || d == '\t' || d == '\n' || d == '\r')) break;
        ++j;
      }
      out.append(s.data() + i, j - i);
      i = j;
      continue;
    }
    char32_t cp;
    const std::size_t len = utf8_at(s, i, cp);
    if (is_xml_char(cp)) out.append(s.substr(i, len));
    i += len;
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
  std::string local;      // lower-cased local part
  std::size_t name_end;   // index just after the name
};

// The tag-head rule, starting just after '<'.
std::optional<TagHead> tag_head(std::string_view s, std::size_t i) {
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
  head.local = ascii_lower(colon == std::string_view::npos ? name : name.substr(colon + 1));
  head.name_end = i;
  return head;
}

bool ascii_digit(char c) { return c >= '0' && c <= '9'; }

// A numeric reference name after '#': optional '+', digits in the base. Nothing
// when invalid or beyond 32 bits.
std::optional<std::uint32_t> numeric_reference(std::string_view name) {
  std::string_view digits = name.substr(1);
  int base = 10;
  if (!digits.empty() && (digits[0] == 'x' || digits[0] == 'X')) {
    base = 16;
    digits.remove_prefix(1);
  }
  if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : digits) {
    int d;
    if (ascii_digit(c)) d = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return std::nullopt;
    v = v * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(d);
    if (v > 0xFFFFFFFFu) return std::nullopt;
  }
  return static_cast<std::uint32_t>(v);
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
// or below zero; the end of the text when there is none.
std::size_t skip_doctype(std::string_view s, std::size_t i) {
  char quote = 0;
  long depth = 0;
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '[') {
      ++depth;
    } else if (c == ']') {
      --depth;
    } else if (c == '>' && depth <= 0) {
      return i + 1;
    }
  }
  return s.size();
}

// Is the start tag whose name ends at `name_end` written self-closing?
bool self_closing(std::string_view s, std::size_t name_end) {
  const std::size_t at = s.find_first_of("<>", name_end);
  return at != std::string_view::npos && s[at] == '>' && at > 0 && s[at - 1] == '/';
}

// Finds `needle` at or after `from`, remembering the first position from
// which it is known to be absent, so that many unterminated comments or
// CDATA sections cost one scan to the end of the text, not one each.
class TerminatorSearch {
 public:
  TerminatorSearch(std::string_view text, std::string_view needle) : text_(text), needle_(needle) {}
  std::size_t find(std::size_t from) {
    if (from >= absent_from_) return std::string_view::npos;
    if (found_ != std::string_view::npos && found_ >= from) return found_;
    found_ = text_.find(needle_, from);
    if (found_ == std::string_view::npos) absent_from_ = from;
    return found_;
  }

 private:
  std::string_view text_;
  std::string_view needle_;
  std::size_t found_ = std::string_view::npos;
  std::size_t absent_from_ = std::string_view::npos;
};

std::string repair(std::string_view text) {
  TerminatorSearch comment_end(text, "-->");
  TerminatorSearch cdata_end(text, "]]>");
  std::unordered_set<std::string> closed;
  for (std::size_t at = text.find("</"); at != std::string_view::npos; at = text.find("</", at + 1))
    if (auto head = tag_head(text, at + 1)) closed.insert(head->local);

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

  std::string out;
  out.reserve(text.size() + text.size() / 8);
  while (pos < text.size()) {
    const std::size_t special = text.find_first_of("<&", pos);
    const std::size_t stop = special == std::string_view::npos ? text.size() : special;
    append_filtered(out, text.substr(pos, stop - pos));
    pos = stop;
    if (pos >= text.size()) break;
    if (text[pos] == '&') {
      pos += repair_amp(text, pos, out);
      continue;
    }
    const std::string_view rest = text.substr(pos);
    if (rest.size() >= 9 && ascii_iequal(rest.substr(0, 9), "<!doctype")) {
      pos = skip_doctype(text, pos);
    } else if (rest.starts_with("<!--")) {
      const std::size_t end = comment_end.find(pos + 4);
      if (end == std::string_view::npos) {
        out.append("&lt;!--");
        pos += 4;
      } else {
        pos = end + 3;
      }
    } else if (rest.starts_with("<![CDATA[")) {
      const std::size_t end = cdata_end.find(pos + 9);
      if (end == std::string_view::npos) {
        out.append("&lt;![CDATA[");
        pos += 9;
      } else {
        out.append("<![CDATA[");
        append_filtered(out, text.substr(pos + 9, end - pos - 9));
        out.append("]]>");
        pos = end + 3;
      }
    } else if (rest.size() >= 2 && (rest[1] == '!' || rest[1] == '?')) {
      out.push_back('<');
      ++pos;
    } else if (rest.size() == 1) {
      out.append("&lt;");
      ++pos;
    } else {
      const auto head = tag_head(text, pos + 1);
      const bool keep = head && (head->end || known_name(head->local) || closed.count(head->local) ||
                                 self_closing(text, head->name_end));
      out.append(keep ? "<" : "&lt;");
      ++pos;
    }
  }
  return out;
}

// ----- stage 2: tokenizer and tree builder -----

constexpr std::uint64_t kSat = std::numeric_limits<std::uint64_t>::max();
std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) { return a > kSat - b ? kSat : a + b; }

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Decodes references and normalises line ends; nothing when a reference is
// not one XML knows (unknown names survive the repair pass only when escaped).
std::optional<std::string> decode_text(std::string_view s, bool attribute) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    const std::size_t plain = s.find_first_of(attribute ? std::string_view("\r\t\n&") : std::string_view("\r&"), i);
    if (plain != i) {
      const std::size_t end = plain == std::string_view::npos ? s.size() : plain;
      out.append(s.data() + i, end - i);
      i = end - 1;
      continue;
    }
    const char c = s[i];
    if (c == '\r') {
      if (i + 1 < s.size() && s[i + 1] == '\n') ++i;
      out.push_back(attribute ? ' ' : '\n');
    } else if (attribute && (c == '\t' || c == '\n')) {
      out.push_back(' ');
    } else if (c == '&') {
      const std::size_t semi = s.find(';', i);
      if (semi == std::string_view::npos) return std::nullopt;
      const std::string_view name = s.substr(i + 1, semi - i - 1);
      if (name == "lt") out.push_back('<');
      else if (name == "gt") out.push_back('>');
      else if (name == "amp") out.push_back('&');
      else if (name == "quot") out.push_back('"');
      else if (name == "apos") out.push_back('\'');
      else if (!name.empty() && name[0] == '#') {
        const auto v = numeric_reference(name);
        if (v && is_xml_char(*v)) append_utf8(out, *v);
        else if (attribute) return std::nullopt;
      } else if (attribute) {
        return std::nullopt;
      }
      i = semi;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

bool has_disallowed_char(std::string_view s) {
  std::string filtered;
  append_filtered(filtered, s);
  return filtered.size() != s.size();
}

class Builder {
 public:
  Builder(std::string_view text, const ParseOptions& options, bool html)
      : text_(text), limits_(options.limits), filter_(options.attribute_filter), html_(html) {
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
      const std::size_t end = text_.find("]]>", pos_ + 9);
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
      const std::size_t end = text_.find("-->", pos_ + 4);
      if (end == std::string_view::npos) return false;
      pos_ = end + 3;
      return true;
    }
    if (rest.starts_with("<?")) {
      const std::size_t end = text_.find("?>", pos_ + 2);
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
    auto decoded = decode_text(raw, false);
    if (!decoded) return false;
    pos_ = end;
    return add_text(*decoded);
  }

  tl::expected<bool, std::optional<ReaderError>> add_text(const std::string& text) {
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
    children.emplace_back(text);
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
    if (empty_tag || is_void) stack_.back().children.emplace_back(std::move(element));
    else stack_.push_back(std::move(element));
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

  bool filtered_out(const std::string& name) const {
    if (!filter_ || name == "xmlns" || name.starts_with("xmlns:")) return false;
    return !filter_(ascii_lower(markup_local_name(name)));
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
};

}  // namespace

tl::expected<MarkupElement, ReaderError> parse_markup_tree(std::string_view text, const ParseOptions& options,
                                                           bool html_mode) {
  // Text from decode_markup_bytes is valid already; only other callers pay for a cleaned copy.
  std::string cleaned;
  if (!base::valid_utf8(text)) {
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
