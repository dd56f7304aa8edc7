// The strict XML tree parser and the stray-"&" repair.
// Invariants of one parse:
//   1. `stack` holds the open elements, innermost last; its size never exceeds
//      max_depth, so freeing the tree recursively is bounded.
//   2. `scope` holds namespace bindings in document order; each open element
//      remembers the length it had before its own declarations.
//   3. The first error ends the parse; nothing built so far is returned.
#include "xml/xml.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace tarno::xml {
namespace {

using Fail = tl::unexpected<XmlError>;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool all_space(std::string_view s) { return std::all_of(s.begin(), s.end(), is_space); }

bool is_xml_char(std::uint64_t v) {
  return v == 0x9 || v == 0xA || v == 0xD || (v >= 0x20 && v <= 0xD7FF) || (v >= 0xE000 && v <= 0xFFFD) ||
         (v >= 0x10000 && v <= 0x10FFFF);
}

void append_utf8(std::string& out, char32_t c) {
  char buf[4];
  std::int32_t len = 0;
  UBool error = false;
  U8_APPEND(reinterpret_cast<std::uint8_t*>(buf), len, 4, static_cast<UChar32>(c), error);
  if (!error) out.append(buf, static_cast<std::size_t>(len));
}

bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  const std::size_t n = s.size();
  while (i < n) {
    const auto c = static_cast<std::uint8_t>(s[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t len;
    std::uint32_t cp;
    if ((c & 0xE0) == 0xC0)
      len = 2, cp = c & 0x1Fu;
    else if ((c & 0xF0) == 0xE0)
      len = 3, cp = c & 0x0Fu;
    else if ((c & 0xF8) == 0xF0)
      len = 4, cp = c & 0x07u;
    else
      return false;
    if (n - i < len) return false;
    for (std::size_t k = 1; k < len; ++k) {
      const auto b = static_cast<std::uint8_t>(s[i + k]);
      if ((b & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (b & 0x3Fu);
    }
    const bool overlong = (len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000);
    if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

// Parses the digits of a character reference; nothing when a digit is invalid
// or there is none; UINT64_MAX when the value does not fit in 32 bits.
std::optional<std::uint64_t> parse_char_ref_digits(std::string_view digits, int base) {
  if (digits.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char ch : digits) {
    int d;
    if (ch >= '0' && ch <= '9')
      d = ch - '0';
    else if (base == 16 && ch >= 'a' && ch <= 'f')
      d = ch - 'a' + 10;
    else if (base == 16 && ch >= 'A' && ch <= 'F')
      d = ch - 'A' + 10;
    else
      return std::nullopt;
    if (value <= 0xFFFFFFFFu) value = value * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(d);
  }
  return value > 0xFFFFFFFFu ? UINT64_MAX : value;
}

std::optional<char> xml_builtin(std::string_view name) {
  if (name == "lt") return '<';
  if (name == "gt") return '>';
  if (name == "amp") return '&';
  if (name == "quot") return '"';
  if (name == "apos") return '\'';
  return std::nullopt;
}

// Literal text: CR LF and lone CR become LF; controls and U+FFFE/U+FFFF are refused.
tl::expected<void, XmlError> append_literal(std::string& out, std::string_view s) {
  std::size_t start = 0;
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == '\r') {
      out.append(s.substr(start, i - start));
      out.push_back('\n');
      i += (i + 1 < s.size() && s[i + 1] == '\n') ? 2 : 1;
      start = i;
      continue;
    }
    if (c < 0x20 && c != '\t' && c != '\n') return Fail(XmlError::character);
    if (c == 0xEF && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0xBF &&
        (static_cast<unsigned char>(s[i + 2]) & 0xFE) == 0xBE)
      return Fail(XmlError::character);
    ++i;
  }
  out.append(s.substr(start));
  return {};
}

// Decodes the reference at the start of `s` (which begins with "&") into `out`;
// answers the bytes consumed.
tl::expected<std::size_t, XmlError> decode_reference(std::string_view s, std::string& out) {
  const std::size_t semi = s.substr(1, 40).find(';');
  if (semi == std::string_view::npos) return Fail(XmlError::entity);
  const std::string_view name = s.substr(1, semi);
  if (name.empty()) return Fail(XmlError::entity);
  if (name[0] == '#') {
    const bool hex = name.size() >= 2 && name[1] == 'x';
    const auto value = parse_char_ref_digits(name.substr(hex ? 2 : 1), hex ? 16 : 10);
    if (!value) return Fail(XmlError::entity);
    if (!is_xml_char(*value)) return Fail(XmlError::character);
    append_utf8(out, static_cast<char32_t>(*value));
  } else if (auto builtin = xml_builtin(name)) {
    out.push_back(*builtin);
  } else if (auto code = html_entity_lookup(name)) {
    append_utf8(out, *code);
  } else {
    return Fail(XmlError::entity);
  }
  return semi + 2;
}

tl::expected<void, XmlError> decode_run(std::string_view s, std::string& out) {
  std::size_t pos = 0;
  while (pos < s.size()) {
    const void* hit = std::memchr(s.data() + pos, '&', s.size() - pos);
    const std::size_t amp = hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - s.data()) : s.size();
    if (auto ok = append_literal(out, s.substr(pos, amp - pos)); !ok) return ok;
    if (amp == s.size()) break;
    auto used = decode_reference(s.substr(amp), out);
    if (!used) return Fail(used.error());
    pos = amp + *used;
  }
  return {};
}

bool is_name_delim(char c) {
  switch (c) {
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '"':
    case '&':
    case '\'':
    case '/':
    case '<':
    case '=':
    case '>':
      return true;
    default:
      return false;
  }
}

bool name_char_ok(UChar32 c, bool first) {
  if (c == '_' || c == ':') return true;
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  if (first) return false;
  if (c == '-' || c == '.' || c == 0xB7) return true;
  return (U_GET_GC_MASK(c) & U_GC_N_MASK) != 0;
}

struct Scope {
  std::string prefix;  // empty: the default namespace
  std::shared_ptr<const std::string> ns;
};

struct Open {
  XmlElement element;
  std::string_view raw_name;
  std::size_t scope_len;
};

const std::shared_ptr<const std::string>& xml_namespace() {
  static const auto ns = std::make_shared<const std::string>(kXmlNamespace);
  return ns;
}

class Parser {
 public:
  Parser(std::string_view text, const XmlLimits& limits)
      : text_(text), limits_(limits), budget_(static_cast<std::uint64_t>(text.size()) * 8 + 65536) {}

  tl::expected<XmlElement, XmlError> run() {
    while (true) {
      const void* hit = std::memchr(text_.data() + pos_, '<', text_.size() - pos_);
      const std::size_t lt =
          hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - text_.data()) : text_.size();
      if (auto ok = text_run(text_.substr(pos_, lt - pos_)); !ok) return Fail(ok.error());
      if (lt == text_.size()) break;
      pos_ = lt;
      if (auto ok = markup(); !ok) return Fail(ok.error());
    }
    if (!stack_.empty() || !root_) return Fail(XmlError::malformed);
    return std::move(*root_);
  }

 private:
  std::string& target() {
    XmlElement& top = stack_.back().element;
    return top.children.empty() ? top.text : top.children.back().tail;
  }

  tl::expected<void, XmlError> text_run(std::string_view run) {
    if (run.empty()) return {};
    if (stack_.empty()) {
      if (!all_space(run)) return Fail(XmlError::malformed);
      return {};
    }
    return decode_run(run, target());
  }

  bool starts(std::string_view prefix) const { return text_.substr(pos_).starts_with(prefix); }

  // Moves past the next `end` searched from `from`; false when there is none.
  bool skip_past(std::size_t from, std::string_view end) {
    const std::size_t at = text_.find(end, from);
    if (at == std::string_view::npos) return false;
    pos_ = at + end.size();
    return true;
  }

  tl::expected<void, XmlError> markup() {
    if (starts("<!--")) {
      if (!skip_past(pos_ + 4, "-->")) return Fail(XmlError::malformed);
      return {};
    }
    if (starts("<![CDATA[")) {
      const std::size_t from = pos_ + 9;
      const std::size_t end = text_.find("]]>", from);
      if (end == std::string_view::npos || stack_.empty()) return Fail(XmlError::malformed);
      if (auto ok = append_literal(target(), text_.substr(from, end - from)); !ok) return ok;
      pos_ = end + 3;
      return {};
    }
    if (starts("<!")) return Fail(XmlError::dtd);
    if (starts("<?")) {
      if (!skip_past(pos_ + 2, "?>")) return Fail(XmlError::malformed);
      return {};
    }
    if (starts("</")) return end_tag();
    return start_tag();
  }

  tl::expected<std::string_view, XmlError> scan_name() {
    std::size_t end = pos_;
    while (end < text_.size() && !is_name_delim(text_[end])) ++end;
    if (end == text_.size() || end == pos_) return Fail(XmlError::malformed);
    if (end - pos_ > limits_.max_name_len) return Fail(XmlError::too_many);
    const std::string_view name = text_.substr(pos_, end - pos_);
    const auto* p = reinterpret_cast<const std::uint8_t*>(name.data());
    const auto len = static_cast<std::int32_t>(name.size());
    std::int32_t i = 0;
    bool first = true;
    while (i < len) {
      UChar32 c;
      U8_NEXT(p, i, len, c);
      if (c < 0 || !name_char_ok(c, first)) return Fail(XmlError::malformed);
      first = false;
    }
    pos_ = end;
    return name;
  }

  void skip_space() {
    while (pos_ < text_.size() && is_space(text_[pos_])) ++pos_;
  }

  using RawAttrs = std::vector<std::pair<std::string_view, std::string>>;

  // One attribute after its name: = "value". Appends it to `attrs`.
  tl::expected<void, XmlError> attribute(RawAttrs& attrs) {
    if (attrs.size() >= limits_.max_attributes) return Fail(XmlError::too_many);
    auto name = scan_name();
    if (!name) return Fail(name.error());
    skip_space();
    if (pos_ >= text_.size() || text_[pos_] != '=') return Fail(XmlError::malformed);
    ++pos_;
    skip_space();
    if (pos_ >= text_.size() || (text_[pos_] != '"' && text_[pos_] != '\'')) return Fail(XmlError::malformed);
    const char quote = text_[pos_];
    const std::size_t close = text_.find(quote, pos_ + 1);
    if (close == std::string_view::npos) return Fail(XmlError::malformed);
    const std::string_view raw = text_.substr(pos_ + 1, close - pos_ - 1);
    if (raw.find('<') != std::string_view::npos) return Fail(XmlError::malformed);
    std::string value;
    if (auto ok = decode_run(raw, value); !ok) return Fail(ok.error());
    std::replace_if(
        value.begin(), value.end(), [](char c) { return c == '\t' || c == '\n'; }, ' ');
    for (const auto& a : attrs)
      if (a.first == *name) return Fail(XmlError::malformed);
    attrs.emplace_back(*name, std::move(value));
    pos_ = close + 1;
    return {};
  }

  tl::expected<void, XmlError> declare_namespaces(const RawAttrs& attrs) {
    for (const auto& [raw, value] : attrs) {
      if (raw == "xmlns") {
        scope_.push_back({"", value.empty() ? nullptr : std::make_shared<const std::string>(value)});
        continue;
      }
      if (!raw.starts_with("xmlns:")) continue;
      const std::string_view prefix = raw.substr(6);
      if (prefix.empty() || prefix.find(':') != std::string_view::npos || prefix == "xmlns" || value.empty())
        return Fail(XmlError::namespace_);
      if (prefix == "xml") {
        if (value != kXmlNamespace) return Fail(XmlError::namespace_);
        continue;
      }
      scope_.push_back({std::string(prefix), std::make_shared<const std::string>(value)});
    }
    return {};
  }

  // Splits "prefix:local"; a colon first, last or twice is malformed.
  static tl::expected<std::pair<std::string_view, std::string_view>, XmlError> split_qname(std::string_view q) {
    const std::size_t colon = q.find(':');
    if (colon == std::string_view::npos) return std::pair{std::string_view{}, q};
    if (colon == 0 || colon + 1 == q.size() || q.find(':', colon + 1) != std::string_view::npos)
      return Fail(XmlError::malformed);
    return std::pair{q.substr(0, colon), q.substr(colon + 1)};
  }

  // The namespace bound to `prefix`; the outer optional is empty when unbound.
  std::optional<std::shared_ptr<const std::string>> resolve(std::string_view prefix) const {
    if (prefix == "xml") return xml_namespace();
    for (auto it = scope_.rbegin(); it != scope_.rend(); ++it)
      if (it->prefix == prefix) return it->ns;
    if (prefix.empty()) return std::shared_ptr<const std::string>{};
    return std::nullopt;
  }

  tl::expected<void, XmlError> final_attributes(RawAttrs& raw_attrs, XmlElement& element) {
    for (auto& [raw, value] : raw_attrs) {
      if (raw == "xmlns" || raw.starts_with("xmlns:")) continue;
      auto parts = split_qname(raw);
      if (!parts) return Fail(parts.error());
      const auto [prefix, local] = *parts;
      std::string name;
      if (prefix.empty() || prefix == "xml") {
        name = std::string(raw);
      } else {
        auto ns = resolve(prefix);
        if (!ns || !*ns) return Fail(XmlError::namespace_);
        if ((*ns)->size() > budget_) return Fail(XmlError::too_many);
        budget_ -= (*ns)->size();
        name.reserve((*ns)->size() + local.size() + 2);
        name.append("{").append(**ns).append("}").append(local);
      }
      for (const auto& a : element.attrs)
        if (a.first == name) return Fail(XmlError::malformed);
      element.attrs.emplace_back(std::move(name), std::move(value));
    }
    return {};
  }

  tl::expected<void, XmlError> start_tag() {
    if (stack_.empty() && root_) return Fail(XmlError::malformed);
    if (stack_.size() >= limits_.max_depth) return Fail(XmlError::too_deep);
    if (++elements_ > limits_.max_elements) return Fail(XmlError::too_many);
    ++pos_;
    auto raw_name = scan_name();
    if (!raw_name) return Fail(raw_name.error());
    RawAttrs attrs;
    bool empty_tag = false;
    while (true) {
      skip_space();
      if (pos_ >= text_.size()) return Fail(XmlError::malformed);
      if (text_[pos_] == '>') {
        ++pos_;
        break;
      }
      if (text_[pos_] == '/' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '>') {
        pos_ += 2;
        empty_tag = true;
        break;
      }
      if (auto ok = attribute(attrs); !ok) return ok;
    }
    const std::size_t scope_len = scope_.size();
    if (auto ok = declare_namespaces(attrs); !ok) return ok;
    auto parts = split_qname(*raw_name);
    if (!parts) return Fail(parts.error());
    auto ns = resolve(parts->first);
    if (!ns) return Fail(XmlError::namespace_);
    XmlElement element;
    element.name = std::string(parts->second);
    element.ns = std::move(*ns);
    if (auto ok = final_attributes(attrs, element); !ok) return ok;
    if (empty_tag) {
      scope_.resize(scope_len);
      close(std::move(element));
    } else {
      stack_.push_back(Open{std::move(element), *raw_name, scope_len});
    }
    return {};
  }

  tl::expected<void, XmlError> end_tag() {
    const std::size_t gt = text_.find('>', pos_ + 2);
    if (gt == std::string_view::npos) return Fail(XmlError::malformed);
    std::string_view name = text_.substr(pos_ + 2, gt - pos_ - 2);
    while (!name.empty() && is_space(name.back())) name.remove_suffix(1);
    if (stack_.empty() || name != stack_.back().raw_name) return Fail(XmlError::malformed);
    Open open = std::move(stack_.back());
    stack_.pop_back();
    scope_.resize(open.scope_len);
    close(std::move(open.element));
    pos_ = gt + 1;
    return {};
  }

  void close(XmlElement element) {
    if (!element.children.empty()) {
      if (all_space(element.text)) element.text.clear();
      for (auto& child : element.children)
        if (all_space(child.tail)) child.tail.clear();
    }
    if (stack_.empty())
      root_ = std::move(element);
    else
      stack_.back().element.children.push_back(std::move(element));
  }

  std::string_view text_;
  XmlLimits limits_;
  std::uint64_t budget_;
  std::size_t pos_ = 0;
  std::size_t elements_ = 0;
  std::vector<Open> stack_;
  std::vector<Scope> scope_;
  std::optional<XmlElement> root_;
};

bool is_ref_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '#';
}

}  // namespace

const std::string* XmlElement::attr(std::string_view attr_name) const {
  for (const auto& a : attrs)
    if (a.first == attr_name) return &a.second;
  return nullptr;
}

std::string_view xml_error_name(XmlError error) {
  switch (error) {
    case XmlError::dtd:
      return "dtd";
    case XmlError::malformed:
      return "malformed";
    case XmlError::too_deep:
      return "too_deep";
    case XmlError::too_many:
      return "too_many";
    case XmlError::entity:
      return "entity";
    case XmlError::character:
      return "character";
    case XmlError::namespace_:
      return "namespace";
  }
  return "malformed";
}

tl::expected<XmlElement, XmlError> xml_parse(std::string_view text, const XmlLimits& limits) {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  // Text that is not UTF-8 cannot be read by the name and character rules.
  if (!valid_utf8(text)) return Fail(XmlError::character);
  return Parser(text, limits).run();
}

AmpRepair xml_amp_repair(std::string_view text) {
  std::size_t i = 1;
  while (i < text.size() && i - 1 < 39 && is_ref_name_char(text[i])) ++i;
  if (i >= text.size() || text[i] != ';') return {"&amp;", 1};
  const std::string_view name = text.substr(1, i - 1);
  const std::size_t consumed = name.size() + 2;
  if (name.empty()) return {"&amp;", 1};
  if (name[0] == '#') {
    const bool hex = name.size() >= 2 && (name[1] == 'x' || name[1] == 'X');
    const std::string_view digits = name.substr(hex ? 2 : 1);
    const auto value = parse_char_ref_digits(digits, hex ? 16 : 10);
    if (!value || !is_xml_char(*value)) return {"", consumed};
    // The parser only accepts a lower-case "x"; write it so the repaired text parses.
    if (hex) return {"&#x" + std::string(digits) + ";", consumed};
    return {std::string(text.substr(0, consumed)), consumed};
  }
  if (xml_builtin(name)) return {std::string(text.substr(0, consumed)), consumed};
  if (auto code = html_entity_lookup(name)) {
    std::string out;
    append_utf8(out, *code);
    return {std::move(out), consumed};
  }
  return {"&amp;", 1};
}

}  // namespace tarno::xml
