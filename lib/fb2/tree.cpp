// The FB2 tree builder: a lenient pull tokenizer over repaired text and the
// stack machine that turns its events into an element tree.
//
// Invariants:
//  1. Two text nodes are never adjacent and no text node is empty.
//  2. The stack's bottom is a nameless document element that is never closed
//     by an end tag and never returned.
//  3. A tokenizer error restarts one byte after the failing construct; text
//     before it is never read again, so the pass stays linear.
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <optional>
#include <set>

#include "fb2/fb2.h"

namespace tarno::fb2 {

std::string_view fb2_error_code(Fb2ErrorKind kind) {
  switch (kind) {
    case Fb2ErrorKind::TooLarge:
      return "fb2.too_large";
    case Fb2ErrorKind::NotFb2:
      return "fb2.not_fb2";
    case Fb2ErrorKind::ArchiveInvalid:
      return "fb2.archive_invalid";
    case Fb2ErrorKind::ArchiveSuspicious:
      return "fb2.archive_suspicious";
    case Fb2ErrorKind::TooDeep:
      return "fb2.too_deep";
    case Fb2ErrorKind::TooManyNodes:
      return "fb2.too_many_nodes";
    case Fb2ErrorKind::Malformed:
      return "fb2.malformed";
    case Fb2ErrorKind::NoBody:
      return "fb2.no_body";
    case Fb2ErrorKind::Write:
      return "fb2.write";
  }
  return "fb2.malformed";
}

const std::string* Fb2Element::attribute(std::string_view attr) const {
  for (const Fb2Attribute& a : attributes)
    if (a.name == attr) return &a.value;
  return nullptr;
}

const Fb2Element* Fb2Element::child(std::string_view child_name) const {
  for (const Fb2Node& n : children) {
    const auto* e = std::get_if<Fb2Element>(&n.value);
    if (e != nullptr && e->name == child_name) return e;
  }
  return nullptr;
}

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

bool name_char(char c) {
  return !is_space(c) && c != '/' && c != '>' && c != '<' && c != '=' && c != '"' && c != '\'' && c != '&';
}

bool name_start(char c) {
  const auto u = static_cast<unsigned char>(c);
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' || u >= 0x80;
}

std::string_view local_name(std::string_view name) {
  const std::size_t colon = name.rfind(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

void append_utf8(std::string& out, char32_t c) {
  char buf[4];
  std::int32_t len = 0;
  UBool error = false;
  U8_APPEND(buf, len, 4, static_cast<UChar32>(c), error);
  if (!error) out.append(buf, static_cast<std::size_t>(len));
}

// The character a reference body (between "&" and ";") stands for; nothing
// for unknown names and invalid numbers.
std::optional<std::string> resolve_reference(std::string_view body) {
  if (body == "lt") return "<";
  if (body == "gt") return ">";
  if (body == "quot") return "\"";
  if (body == "apos") return "'";
  if (body == "amp") return "&";
  if (body.size() < 2 || body[0] != '#') return std::nullopt;
  std::string_view digits = body.substr(1);
  int base = 10;
  if (digits[0] == 'x') {
    base = 16;
    digits.remove_prefix(1);
  }
  if (digits.empty() || digits.size() > 8) return std::nullopt;
  std::uint32_t value = 0;
  for (const char d : digits) {
    int v = -1;
    if (d >= '0' && d <= '9') v = d - '0';
    if (base == 16 && d >= 'a' && d <= 'f') v = d - 'a' + 10;
    if (base == 16 && d >= 'A' && d <= 'F') v = d - 'A' + 10;
    if (v < 0) return std::nullopt;
    value = value * static_cast<std::uint32_t>(base) + static_cast<std::uint32_t>(v);
  }
  if (value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return std::nullopt;
  std::string out;
  append_utf8(out, value);
  return out;
}

// Attribute value normalisation; nothing when a reference cannot be resolved.
std::optional<std::string> normalize_value(std::string_view raw) {
  std::string out;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const char c = raw[i];
    if (c == '\r') {
      if (i + 1 < raw.size() && raw[i + 1] == '\n') ++i;
      out += ' ';
    } else if (c == '\n' || c == '\t') {
      out += ' ';
    } else if (c == '&') {
      const std::size_t semi = raw.find(';', i);
      if (semi == std::string_view::npos) return std::nullopt;
      const auto ch = resolve_reference(raw.substr(i + 1, semi - i - 1));
      if (!ch) return std::nullopt;
      out += *ch;
      i = semi;
    } else {
      out += c;
    }
  }
  return out;
}

std::vector<Fb2Attribute> parse_attributes(std::string_view s) {
  std::vector<Fb2Attribute> out;
  std::set<std::string_view> seen;
  std::size_t i = 0;
  while (i < s.size()) {
    if (is_space(s[i]) || s[i] == '/') {
      ++i;
      continue;
    }
    const std::size_t start = i;
    while (i < s.size() && name_char(s[i])) ++i;
    const std::string_view key = s.substr(start, i - start);
    if (key.empty()) {
      ++i;  // a stray character: broken, skipped
      continue;
    }
    std::size_t j = i;
    while (j < s.size() && is_space(s[j])) ++j;
    std::optional<std::string_view> raw;
    bool broken = false;
    if (j < s.size() && s[j] == '=') {
      ++j;
      while (j < s.size() && is_space(s[j])) ++j;
      if (j < s.size() && (s[j] == '"' || s[j] == '\'')) {
        const std::size_t close = s.find(s[j], j + 1);
        if (close == std::string_view::npos) {
          broken = true;
          i = s.size();
        } else {
          raw = s.substr(j + 1, close - j - 1);
          i = close + 1;
        }
      } else {
        const std::size_t vstart = j;
        while (j < s.size() && !is_space(s[j])) ++j;
        raw = s.substr(vstart, j - vstart);
        i = j;
      }
    }
    if (broken || !seen.insert(key).second) continue;
    std::string value;
    if (raw) {
      const auto normalized = normalize_value(*raw);
      value = normalized ? *normalized : std::string(*raw);
    }
    out.push_back({std::string(local_name(key)), std::move(value)});
  }
  return out;
}

enum class TokenType { Start, Empty, End, Text, Entity, Ignored, Eof, Error };

struct Token {
  TokenType type = TokenType::Eof;
  std::string_view name;   // tags; the reference body for Entity
  std::string_view attrs;  // start and empty tags
  std::string_view text;   // text and CDATA
  std::size_t start = 0;   // where the construct began
  const char* message = "";
};

// Where a search for a closing marker ("-->", "]]>", ">", "?>") already
// failed: every later search from that point on fails too, so restarts after
// unterminated constructs never scan the same tail twice.
struct MissingEnds {
  std::size_t comment = std::string_view::npos;
  std::size_t cdata = std::string_view::npos;
  std::size_t gt = std::string_view::npos;
  std::size_t pi = std::string_view::npos;
};

class Tokenizer {
 public:
  Tokenizer(std::string_view text, std::size_t pos, MissingEnds& missing) : t_(text), pos_(pos), missing_(&missing) {}

  Token next() {
    Token tok;
    tok.start = pos_;
    if (pos_ >= t_.size()) return tok;
    const std::string_view rest = t_.substr(pos_);
    if (rest[0] == '&') return reference(tok);
    if (rest[0] != '<') {
      const std::size_t end = t_.find_first_of("<&", pos_);
      const std::size_t stop = end == std::string_view::npos ? t_.size() : end;
      tok.type = TokenType::Text;
      tok.text = t_.substr(pos_, stop - pos_);
      pos_ = stop;
      return tok;
    }
    if (rest.substr(0, 4) == "<!--") return skip_to(tok, "-->", 4, missing_->comment, "unterminated comment");
    if (rest.substr(0, 9) == "<![CDATA[") {
      const std::size_t close = find_end("]]>", pos_ + 9, missing_->cdata);
      if (close == std::string_view::npos) return error(tok, "unterminated CDATA section");
      tok.type = TokenType::Text;
      tok.text = t_.substr(pos_ + 9, close - pos_ - 9);
      pos_ = close + 3;
      return tok;
    }
    if (rest.substr(0, 2) == "<!") return skip_to(tok, ">", 2, missing_->gt, "unterminated declaration");
    if (rest.substr(0, 2) == "<?") return skip_to(tok, "?>", 2, missing_->pi, "unterminated processing instruction");
    if (rest.substr(0, 2) == "</") return end_tag(tok);
    if (rest.size() > 1 && name_start(rest[1])) return start_tag(tok);
    return error(tok, "invalid character after '<'");
  }

 private:
  Token error(Token tok, const char* message) {
    tok.type = TokenType::Error;
    tok.message = message;
    return tok;
  }

  std::size_t find_end(std::string_view close, std::size_t from, std::size_t& none_from) const {
    if (from >= none_from) return std::string_view::npos;
    const std::size_t at = t_.find(close, from);
    if (at == std::string_view::npos) none_from = from;
    return at;
  }

  Token skip_to(Token tok, std::string_view close, std::size_t open_len, std::size_t& none_from, const char* message) {
    const std::size_t at = find_end(close, pos_ + open_len, none_from);
    if (at == std::string_view::npos) return error(tok, message);
    tok.type = TokenType::Ignored;
    pos_ = at + close.size();
    return tok;
  }

  Token reference(Token tok) {
    std::size_t i = pos_ + 1;
    if (i < t_.size() && t_[i] == '#') ++i;
    const std::size_t body_start = i;
    while (i < t_.size() && i - pos_ < 64 && name_char(t_[i]) && t_[i] != ';') ++i;
    if (i == body_start || i >= t_.size() || t_[i] != ';') return error(tok, "'&' does not start a reference");
    tok.type = TokenType::Entity;
    tok.name = t_.substr(pos_ + 1, i - pos_ - 1);
    pos_ = i + 1;
    return tok;
  }

  Token end_tag(Token tok) {
    std::size_t i = pos_ + 2;
    const std::size_t name_start_at = i;
    while (i < t_.size() && name_char(t_[i])) ++i;
    if (i == name_start_at) return error(tok, "end tag without a name");
    tok.name = t_.substr(name_start_at, i - name_start_at);
    while (i < t_.size() && is_space(t_[i])) ++i;
    if (i >= t_.size() || t_[i] != '>') return error(tok, "malformed end tag");
    tok.type = TokenType::End;
    pos_ = i + 1;
    return tok;
  }

  Token start_tag(Token tok) {
    std::size_t i = pos_ + 1;
    const std::size_t name_at = i;
    while (i < t_.size() && name_char(t_[i])) ++i;
    tok.name = t_.substr(name_at, i - name_at);
    const std::size_t attrs_at = i;
    char quote = 0;
    for (; i < t_.size(); ++i) {
      const char c = t_[i];
      if (quote != 0) {
        // XML forbids '<' in attribute values; stopping here also keeps a
        // stray quote from making every restart scan to the end of the text.
        if (c == '<') return error(tok, "'<' inside an attribute value");
        if (c == quote) quote = 0;
        continue;
      }
      if (c == '"' || c == '\'') {
        // Only a quote that opens a value starts quoting; a stray one is text.
        std::size_t k = i;
        while (k > attrs_at && is_space(t_[k - 1])) --k;
        if (k > attrs_at && t_[k - 1] == '=') quote = c;
        continue;
      }
      if (c == '<') return error(tok, "'<' inside a tag");
      if (c == '>') break;
    }
    if (i >= t_.size()) return error(tok, "unterminated tag");
    const bool empty = i > attrs_at && t_[i - 1] == '/';
    tok.attrs = t_.substr(attrs_at, i - attrs_at - (empty ? 1 : 0));
    tok.type = empty ? TokenType::Empty : TokenType::Start;
    pos_ = i + 1;
    return tok;
  }

  std::string_view t_;
  std::size_t pos_;
  MissingEnds* missing_;
};

std::string normalize_line_ends(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\r') {
      if (i + 1 < s.size() && s[i + 1] == '\n') ++i;
      out += '\n';
    } else {
      out += s[i];
    }
  }
  return out;
}

class Builder {
 public:
  Builder(const Fb2Limits& limits, bool metadata_only) : limits_(limits), metadata_only_(metadata_only) {
    stack_.emplace_back();
  }

  Fb2Result<Fb2Element> run(std::string_view text, std::vector<Fb2Warning>& warnings) {
    MissingEnds missing;
    Tokenizer tok(text, 0, missing);
    for (;;) {
      const Token t = tok.next();
      if (t.type == TokenType::Eof) break;
      if (t.type == TokenType::Error) {
        ++errors_;
        if (!first_error_) first_error_ = t.message;
        if (errors_ > 1000) break;
        const std::size_t restart = t.start + 1;
        if (restart >= text.size() || U8_IS_TRAIL(static_cast<unsigned char>(text[restart]))) break;
        tok = Tokenizer(text, restart, missing);
        continue;
      }
      if (auto failed = handle(t); !failed) return tl::unexpected(failed.error());
    }
    return finish(warnings);
  }

 private:
  tl::expected<void, Fb2Error> handle(const Token& t) {
    switch (t.type) {
      case TokenType::Start: {
        if (++elements_ > limits_.max_nodes) return tl::unexpected(Fb2Error{Fb2ErrorKind::TooManyNodes, {}});
        if (stack_.size() > limits_.max_depth) return tl::unexpected(Fb2Error{Fb2ErrorKind::TooDeep, {}});
        Fb2Element e = from_tag(t);
        capture_cover(e);
        stack_.push_back(std::move(e));
        break;
      }
      case TokenType::Empty: {
        if (++elements_ > limits_.max_nodes) return tl::unexpected(Fb2Error{Fb2ErrorKind::TooManyNodes, {}});
        Fb2Element e = from_tag(t);
        capture_cover(e);
        stack_.back().children.push_back(Fb2Node{std::move(e)});
        break;
      }
      case TokenType::End:
        close(local_name(t.name));
        break;
      case TokenType::Text:
        if (keep_text()) append_text(normalize_line_ends(t.text));
        break;
      case TokenType::Entity:
        if (const auto ch = resolve_reference(t.name); ch && keep_text()) append_text(*ch);
        break;
      default:
        break;
    }
    return {};
  }

  static Fb2Element from_tag(const Token& t) {
    Fb2Element e;
    e.name = std::string(local_name(t.name));
    e.attributes = parse_attributes(t.attrs);
    return e;
  }

  void capture_cover(const Fb2Element& e) {
    if (!metadata_only_ || e.name != "image") return;
    bool in_coverpage = false;
    for (const Fb2Element& open : stack_) in_coverpage = in_coverpage || open.name == "coverpage";
    const std::string* href = e.attribute("href");
    if (in_coverpage && href != nullptr && !href->empty() && (*href)[0] == '#') cover_id_ = href->substr(1);
  }

  bool keep_text() const {
    if (!metadata_only_) return true;
    for (const Fb2Element& open : stack_)
      if (open.name == "body") return false;
    const Fb2Element& top = stack_.back();
    if (top.name == "binary") {
      const std::string* id = top.attribute("id");
      return cover_id_ && id != nullptr && *id == *cover_id_;
    }
    return true;
  }

  void append_text(std::string text) {
    if (text.empty()) return;
    auto& children = stack_.back().children;
    if (!children.empty()) {
      if (auto* s = std::get_if<std::string>(&children.back().value)) {
        *s += text;
        return;
      }
    }
    children.push_back(Fb2Node{std::move(text)});
  }

  void close_top() {
    Fb2Element top = std::move(stack_.back());
    stack_.pop_back();
    stack_.back().children.push_back(Fb2Node{std::move(top)});
  }

  void close(std::string_view name) {
    for (std::size_t i = stack_.size(); i-- > 1;) {
      if (stack_[i].name != name) continue;
      if (i != stack_.size() - 1) tags_repaired_ = true;
      while (stack_.size() > i) close_top();
      return;
    }
    tags_repaired_ = true;
  }

  Fb2Result<Fb2Element> finish(std::vector<Fb2Warning>& warnings) {
    bool closed_any = false;
    while (stack_.size() > 1) {
      close_top();
      closed_any = true;
    }
    if (closed_any || tags_repaired_) warnings.push_back({Fb2WarningKind::TagsRepaired, {}, {}, 0});
    Fb2Element& doc = stack_.front();
    if (errors_ != 0) {
      if (doc.children.empty()) {
        return tl::unexpected(Fb2Error{Fb2ErrorKind::Malformed, first_error_ ? *first_error_ : std::string()});
      }
      warnings.push_back({Fb2WarningKind::ParseErrorsSkipped, {}, {}, errors_});
    }
    for (Fb2Node& n : doc.children) {
      if (auto* e = std::get_if<Fb2Element>(&n.value)) return std::move(*e);
    }
    return tl::unexpected(Fb2Error{Fb2ErrorKind::NotFb2, {}});
  }

  const Fb2Limits& limits_;
  bool metadata_only_;
  std::vector<Fb2Element> stack_;
  std::uint64_t elements_ = 0;
  std::uint64_t errors_ = 0;
  std::optional<std::string> first_error_;
  bool tags_repaired_ = false;
  std::optional<std::string> cover_id_;
};

bool is_inline(std::string_view name) {
  return name == "a" || name == "sub" || name == "sup" || name == "code" || name == "style" || name == "strong" ||
         name == "emphasis" || name == "strikethrough";
}

}  // namespace

Fb2Result<Fb2Element> fb2_tree_build(std::string_view text, const Fb2Limits& limits, bool metadata_only,
                                     std::vector<Fb2Warning>& warnings) {
  return Builder(limits, metadata_only).run(text, warnings);
}

void fb2_collect_text(const Fb2Element& element, const Fb2Skip& skip, std::string& out) {
  for (const Fb2Node& n : element.children) {
    if (const auto* s = std::get_if<std::string>(&n.value)) {
      out += *s;
      continue;
    }
    const auto& e = std::get<Fb2Element>(n.value);
    if (skip && skip(e)) continue;
    if (is_inline(e.name)) {
      fb2_collect_text(e, skip, out);
    } else {
      out += ' ';
      fb2_collect_text(e, skip, out);
      out += ' ';
    }
  }
}

std::string fb2_node_text(const Fb2Element& element, const Fb2Skip& skip) {
  std::string raw;
  fb2_collect_text(element, skip, raw);
  std::string out;
  bool pending_space = false;
  std::int32_t i = 0;
  const auto n = static_cast<std::int32_t>(raw.size());
  while (i < n) {
    const std::int32_t at = i;
    UChar32 c = 0;
    U8_NEXT(reinterpret_cast<const std::uint8_t*>(raw.data()), i, n, c);
    if (c >= 0 && u_isUWhiteSpace(c)) {
      pending_space = !out.empty();
      continue;
    }
    if (pending_space) out += ' ';
    pending_space = false;
    out.append(raw, static_cast<std::size_t>(at), static_cast<std::size_t>(i - at));
  }
  return out;
}

}  // namespace tarno::fb2
