// CSS sanitiser.
// Invariants:
//   1. The parser never nests deeper than kMaxDepth; the predicate, walker and
//      serialiser recurse along the parsed tree only, so they are bounded too.
//   2. Nothing reaches the output that the serialiser did not write from a
//      statement whose every component passed the predicate (or, for @import
//      and @namespace, their own stricter rules).
//   3. Every URL written passed css_url_is_acceptable, so writing it inside
//      double quotes needs no escaping.
#include "bookserve/css.h"

#include <memory>
#include <optional>
#include <vector>

#include "bookserve/text.h"
#include "bookserve/url_map.h"

namespace tarno::bookserve {
namespace {

constexpr int kMaxDepth = 128;

enum class Tk : unsigned char {
  whitespace,
  comment,
  string,
  bad_string,
  url,
  bad_url,
  function,
  ident,
  at_keyword,
  hash,
  numeric,
  delim,
  colon,
  semicolon,
  comma,
  lbrace,
  rbrace,
  lparen,
  rparen,
  lbracket,
  rbracket,
  cdo,
  cdc
};

struct Token {
  Tk kind;
  std::string value;
  std::string_view raw;
};

std::string preprocess(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    const char c = in[i];
    if (c == '\r') {
      if (i + 1 < in.size() && in[i + 1] == '\n') ++i;
      out.push_back('\n');
    } else if (c == '\f') {
      out.push_back('\n');
    } else if (c == '\0') {
      out.append("\xEF\xBF\xBD");
    } else {
      out.push_back(c);
    }
  }
  return out;
}

bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n'; }
bool is_hex(char c) { return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool is_name_start(char c) { return is_ascii_letter(c) || c == '_' || static_cast<unsigned char>(c) >= 0x80; }
bool is_name_char(char c) { return is_name_start(c) || is_ascii_digit(c) || c == '-'; }

class Tokenizer {
 public:
  explicit Tokenizer(std::string_view s) : s_(s) {}

  std::vector<Token> all() {
    std::vector<Token> out;
    while (i_ < s_.size()) out.push_back(next());
    return out;
  }

 private:
  char at(std::size_t k) const { return i_ + k < s_.size() ? s_[i_ + k] : '\0'; }
  bool more(std::size_t k) const { return i_ + k < s_.size(); }
  bool valid_escape(std::size_t k) const {
    return more(k) && s_[i_ + k] == '\\' && !(more(k + 1) && s_[i_ + k + 1] == '\n');
  }
  bool ident_start(std::size_t k) const {
    if (!more(k)) return false;
    const char c = s_[i_ + k];
    return is_name_start(c) || c == '-' || valid_escape(k);
  }

  Token make(Tk kind, std::size_t start, std::string value = {}) {
    return Token{kind, std::move(value), s_.substr(start, i_ - start)};
  }

  // After the backslash.
  void escape(std::string& out) {
    if (!more(0)) {
      utf8_append(out, 0xFFFD);
      return;
    }
    if (is_hex(s_[i_])) {
      char32_t v = 0;
      int n = 0;
      while (n < 6 && more(0) && is_hex(s_[i_])) {
        const char c = s_[i_++];
        v = v * 16 + static_cast<char32_t>(is_ascii_digit(c) ? c - '0' : (c | 0x20) - 'a' + 10);
        ++n;
      }
      if (more(0) && is_ws(s_[i_])) ++i_;
      if (v == 0 || (v >= 0xD800 && v <= 0xDFFF) || v > 0x10FFFF) v = 0xFFFD;
      utf8_append(out, v);
      return;
    }
    std::size_t n;
    (void)utf8_decode_at(s_, i_, n);
    out.append(s_.substr(i_, n));
    i_ += n;
  }

  std::string name() {
    std::string out;
    while (more(0)) {
      const char c = s_[i_];
      if (is_name_char(c)) {
        out.push_back(c);
        ++i_;
      } else if (valid_escape(0)) {
        ++i_;
        escape(out);
      } else {
        break;
      }
    }
    return out;
  }

  void number() {
    if (at(0) == '+' || at(0) == '-') ++i_;
    while (is_ascii_digit(at(0))) ++i_;
    if (at(0) == '.' && is_ascii_digit(at(1))) {
      ++i_;
      while (is_ascii_digit(at(0))) ++i_;
    }
    if ((at(0) == 'e' || at(0) == 'E') &&
        (is_ascii_digit(at(1)) || ((at(1) == '+' || at(1) == '-') && is_ascii_digit(at(2))))) {
      i_ += 2;
      while (is_ascii_digit(at(0))) ++i_;
    }
    if (ident_start(0))
      name();
    else if (at(0) == '%')
      ++i_;
  }

  Token string(std::size_t start) {
    const char quote = s_[i_++];
    std::string value;
    while (true) {
      if (!more(0)) return make(Tk::string, start, std::move(value));
      const char c = s_[i_];
      if (c == quote) {
        ++i_;
        return make(Tk::string, start, std::move(value));
      }
      if (c == '\n') return make(Tk::bad_string, start);
      if (c == '\\') {
        ++i_;
        if (!more(0)) continue;
        if (s_[i_] == '\n') {
          ++i_;
          continue;
        }
        escape(value);
        continue;
      }
      value.push_back(c);
      ++i_;
    }
  }

  Token bad_url_remnants(std::size_t start) {
    while (more(0)) {
      const char c = s_[i_++];
      if (c == ')') break;
      if (c == '\\' && more(0)) ++i_;
    }
    return make(Tk::bad_url, start);
  }

  Token unquoted_url(std::size_t start) {
    while (more(0) && is_ws(s_[i_])) ++i_;
    std::string value;
    while (true) {
      if (!more(0)) return make(Tk::url, start, std::move(value));
      const char c = s_[i_];
      if (c == ')') {
        ++i_;
        return make(Tk::url, start, std::move(value));
      }
      if (is_ws(c)) {
        while (more(0) && is_ws(s_[i_])) ++i_;
        if (!more(0)) return make(Tk::url, start, std::move(value));
        if (s_[i_] == ')') {
          ++i_;
          return make(Tk::url, start, std::move(value));
        }
        return bad_url_remnants(start);
      }
      const auto u = static_cast<unsigned char>(c);
      if (c == '"' || c == '\'' || c == '(' || u == 0x0B || u == 0x7F || u <= 0x08 || (u >= 0x0E && u <= 0x1F))
        return bad_url_remnants(start);
      if (c == '\\') {
        if (!valid_escape(0)) return bad_url_remnants(start);
        ++i_;
        escape(value);
        continue;
      }
      value.push_back(c);
      ++i_;
    }
  }

  Token ident_like(std::size_t start) {
    std::string n = name();
    if (ascii_iequal(n, "url") && at(0) == '(') {
      ++i_;
      while (more(1) && is_ws(s_[i_]) && is_ws(s_[i_ + 1])) ++i_;
      const char c = at(0);
      if (more(0) && (c == '"' || c == '\'' || (is_ws(c) && (at(1) == '"' || at(1) == '\''))))
        return make(Tk::function, start, std::move(n));
      return unquoted_url(start);
    }
    if (at(0) == '(') {
      ++i_;
      return make(Tk::function, start, std::move(n));
    }
    return make(Tk::ident, start, std::move(n));
  }

  Token next() {
    const std::size_t start = i_;
    const char c = s_[i_];
    if (is_ws(c)) {
      while (more(0) && is_ws(s_[i_])) ++i_;
      return make(Tk::whitespace, start);
    }
    if (c == '/' && at(1) == '*') {
      const std::size_t end = s_.find("*/", i_ + 2);
      i_ = end == std::string_view::npos ? s_.size() : end + 2;
      return make(Tk::comment, start);
    }
    if (c == '"' || c == '\'') return string(start);
    if (c == '#') {
      if (more(1) && (is_name_char(s_[i_ + 1]) || valid_escape(1))) {
        ++i_;
        name();
        return make(Tk::hash, start);
      }
      ++i_;
      return make(Tk::delim, start);
    }
    if (c == '+' || c == '.') {
      if (is_ascii_digit(at(1)) || (c == '+' && at(1) == '.' && is_ascii_digit(at(2)))) {
        number();
        return make(Tk::numeric, start);
      }
      ++i_;
      return make(Tk::delim, start);
    }
    if (c == '-') {
      if (is_ascii_digit(at(1)) || (at(1) == '.' && is_ascii_digit(at(2)))) {
        number();
        return make(Tk::numeric, start);
      }
      if (at(1) == '-' && at(2) == '>') {
        i_ += 3;
        return make(Tk::cdc, start);
      }
      if (ident_start(1)) return ident_like(start);
      ++i_;
      return make(Tk::delim, start);
    }
    if (c == '<') {
      if (s_.substr(i_ + 1, 3) == "!--") {
        i_ += 4;
        return make(Tk::cdo, start);
      }
      ++i_;
      return make(Tk::delim, start);
    }
    if (c == '@') {
      if (ident_start(1)) {
        ++i_;
        return make(Tk::at_keyword, start, name());
      }
      ++i_;
      return make(Tk::delim, start);
    }
    if (c == '\\') {
      if (valid_escape(0)) return ident_like(start);
      ++i_;
      return make(Tk::delim, start);
    }
    if (is_ascii_digit(c)) {
      number();
      return make(Tk::numeric, start);
    }
    if (is_name_start(c)) return ident_like(start);
    ++i_;
    switch (c) {
      case '(':
        return make(Tk::lparen, start);
      case ')':
        return make(Tk::rparen, start);
      case ',':
        return make(Tk::comma, start);
      case ':':
        return make(Tk::colon, start);
      case ';':
        return make(Tk::semicolon, start);
      case '[':
        return make(Tk::lbracket, start);
      case ']':
        return make(Tk::rbracket, start);
      case '{':
        return make(Tk::lbrace, start);
      case '}':
        return make(Tk::rbrace, start);
      default:
        break;
    }
    // A multi-byte character other than a name start cannot happen: every
    // non-ASCII byte starts a name. Single ASCII delims end here.
    return make(Tk::delim, start);
  }

  std::string_view s_;
  std::size_t i_ = 0;
};

struct Component;
using Components = std::vector<Component>;

struct Component {
  enum class Type : unsigned char { token, function, block } type;
  const Token* token = nullptr;  // the token, or the function token
  char opener = 0;               // block: '{', '(' or '['
  Components children;
};

class Parser {
 public:
  explicit Parser(const std::vector<Token>& tokens) : t_(tokens) {}

  std::optional<Components> parse(std::optional<Tk> closer, int depth) {
    if (depth > kMaxDepth) return std::nullopt;
    Components out;
    while (pos_ < t_.size()) {
      const Token& tok = t_[pos_++];
      if (closer && tok.kind == *closer) return out;
      Component c;
      if (tok.kind == Tk::lbrace || tok.kind == Tk::lparen || tok.kind == Tk::lbracket) {
        c.type = Component::Type::block;
        c.opener = tok.kind == Tk::lbrace ? '{' : tok.kind == Tk::lparen ? '(' : '[';
        const Tk want = tok.kind == Tk::lbrace ? Tk::rbrace : tok.kind == Tk::lparen ? Tk::rparen : Tk::rbracket;
        auto inner = parse(want, depth + 1);
        if (!inner) return std::nullopt;
        c.children = std::move(*inner);
      } else if (tok.kind == Tk::function) {
        c.type = Component::Type::function;
        c.token = &tok;
        auto inner = parse(Tk::rparen, depth + 1);
        if (!inner) return std::nullopt;
        c.children = std::move(*inner);
      } else {
        c.type = Component::Type::token;
        c.token = &tok;
      }
      out.push_back(std::move(c));
    }
    return out;
  }

 private:
  const std::vector<Token>& t_;
  std::size_t pos_ = 0;
};

bool is_token(const Component& c, Tk kind) { return c.type == Component::Type::token && c.token->kind == kind; }
bool is_blank(const Component& c) { return is_token(c, Tk::whitespace) || is_token(c, Tk::comment); }

// The value of the only non-blank argument when it is a string token.
const std::string* single_string_argument(const Components& args) {
  const Component* only = nullptr;
  for (const Component& c : args) {
    if (is_blank(c)) continue;
    if (only) return nullptr;
    only = &c;
  }
  return only && is_token(*only, Tk::string) ? &only->token->value : nullptr;
}

void collect_strings(const Components& list, std::vector<const std::string*>& out) {
  for (const Component& c : list) {
    if (c.type == Component::Type::token) {
      if (c.token->kind == Tk::string) out.push_back(&c.token->value);
    } else {
      collect_strings(c.children, out);
    }
  }
}

bool any_bad(const Components& list) {
  for (const Component& c : list) {
    if (c.type == Component::Type::token) {
      if (c.token->kind == Tk::bad_string || c.token->kind == Tk::bad_url) return true;
    } else if (any_bad(c.children)) {
      return true;
    }
  }
  return false;
}

std::string strip_vendor(std::string name) {
  for (std::string_view prefix : {"-webkit-", "-moz-", "-ms-", "-o-"})
    if (name.size() > prefix.size() && name.starts_with(prefix)) return name.substr(prefix.size());
  return name;
}

bool url_ok(std::string_view value, std::string_view base, ReferenceKind kind) {
  return css_url_is_acceptable(value) && map_book_reference(kind, value, base).has_value();
}

bool dangerous(const Component& c, std::string_view base);

bool any_dangerous(const Components& list, std::string_view base) {
  for (const Component& c : list)
    if (dangerous(c, base)) return true;
  return false;
}

bool function_dangerous(const Component& c, std::string_view base) {
  if (c.token->raw.find('\\') != std::string_view::npos) return true;
  const std::string lower = ascii_lower(c.token->value);
  if (lower.size() > 3 && lower.ends_with("url")) return true;
  const std::string name = strip_vendor(lower);
  if (name == "url" || name == "src") {
    const std::string* value = single_string_argument(c.children);
    if (!value || !url_ok(*value, base, ReferenceKind::resource)) return true;
  } else if (name == "expression") {
    return true;
  } else if (name == "image" || name == "image-set" || name == "cross-fade") {
    std::vector<const std::string*> strings;
    collect_strings(c.children, strings);
    for (const std::string* s : strings)
      if (!url_ok(*s, base, ReferenceKind::resource)) return true;
  }
  return any_dangerous(c.children, base);
}

bool dangerous(const Component& c, std::string_view base) {
  switch (c.type) {
    case Component::Type::block:
      return any_dangerous(c.children, base);
    case Component::Type::function:
      return function_dangerous(c, base);
    case Component::Type::token:
      break;
  }
  const Token& t = *c.token;
  switch (t.kind) {
    case Tk::bad_string:
    case Tk::bad_url:
    case Tk::cdo:
    case Tk::cdc:
      return true;
    case Tk::url:
      return !url_ok(t.value, base, ReferenceKind::resource);
    case Tk::ident: {
      const std::string lower = ascii_lower(t.value);
      return lower.find("-moz-binding") != std::string::npos || lower == "expression";
    }
    case Tk::at_keyword:
      return t.raw.find('\\') != std::string_view::npos || ascii_iequal(t.value, "import");
    case Tk::delim:
      return t.raw == "<";
    default:
      return false;
  }
}

void write_hex_escape(char32_t c, std::string& out) {
  static constexpr char kHex[] = "0123456789abcdef";
  char buf[8];
  int n = 0;
  do {
    buf[n++] = kHex[c & 15];
    c >>= 4;
  } while (c);
  out.push_back('\\');
  while (n) out.push_back(buf[--n]);
  out.push_back(' ');
}

void write_raw(std::string_view raw, std::string& out) {
  if (raw.find('\\') == std::string_view::npos) {
    out.append(raw);
    return;
  }
  for (std::size_t i = 0; i < raw.size();) {
    if (raw[i] != '\\') {
      out.push_back(raw[i++]);
      continue;
    }
    if (i + 1 >= raw.size()) break;
    const char next = raw[i + 1];
    if (is_hex(next)) {
      out.push_back('\\');
      ++i;
    } else if (next == '\n') {
      ++i;
    } else {
      std::size_t n;
      const char32_t cp = utf8_decode_at(raw, i + 1, n);
      write_hex_escape(cp, out);
      i += 1 + n;
    }
  }
}

void write_url(std::string_view value, std::string& out) {
  out.append("url(\"");
  out.append(value);
  out.append("\")");
}

void write_string(std::string_view value, std::string& out) {
  out.push_back('"');
  for (std::size_t i = 0; i < value.size();) {
    std::size_t n;
    const char32_t c = utf8_decode_at(value, i, n);
    if (c == '"' || c == '\'' || c == '(' || c == ')' || c == '<' || c == '>' || c == '@' || c == '\\' || is_control(c))
      write_hex_escape(c, out);
    else if (c == 0xFFFD)
      out.append("\xEF\xBF\xBD");  // also for bytes that were not UTF-8
    else
      out.append(value.substr(i, n));
    i += n;
  }
  out.push_back('"');
}

void serialize(const Components& list, std::string& out);

void serialize_one(const Component& c, std::string& out) {
  if (c.type == Component::Type::block) {
    if (c.opener == '(' && ascii_iends_with(out, "url")) out.append("/**/");
    out.push_back(c.opener);
    serialize(c.children, out);
    out.push_back(c.opener == '{' ? '}' : c.opener == '(' ? ')' : ']');
    return;
  }
  if (c.type == Component::Type::function) {
    if (c.token->value.size() == 3 && ascii_iequal(c.token->value, "url")) {
      if (const std::string* value = single_string_argument(c.children)) write_url(*value, out);
      return;
    }
    write_raw(c.token->raw, out);
    serialize(c.children, out);
    out.push_back(')');
    return;
  }
  const Token& t = *c.token;
  switch (t.kind) {
    case Tk::comment:
      out.append("/**/");
      return;
    case Tk::string:
      write_string(t.value, out);
      return;
    case Tk::url:
      write_url(t.value, out);
      return;
    case Tk::bad_string:
    case Tk::bad_url:
    case Tk::cdo:
    case Tk::cdc:
      return;
    default:
      write_raw(t.raw, out);
      return;
  }
}

void serialize(const Components& list, std::string& out) {
  for (const Component& c : list) serialize_one(c, out);
}

void serialize_range(const Components& list, std::size_t from, std::size_t to, std::string& out) {
  for (std::size_t i = from; i < to; ++i) serialize_one(list[i], out);
}

std::size_t first_solid(const Components& list, std::size_t from, std::size_t to) {
  while (from < to && is_blank(list[from])) ++from;
  return from;
}

bool range_dangerous(const Components& list, std::size_t from, std::size_t to, std::string_view base) {
  for (std::size_t i = from; i < to; ++i)
    if (dangerous(list[i], base)) return true;
  return false;
}

bool range_bad(const Components& list, std::size_t from, std::size_t to) {
  for (std::size_t i = from; i < to; ++i) {
    const Component& c = list[i];
    if (c.type == Component::Type::token ? (c.token->kind == Tk::bad_string || c.token->kind == Tk::bad_url)
                                         : any_bad(c.children))
      return true;
  }
  return false;
}

// The URL of an @import or @namespace target: a string or url token, or a url
// function with one string argument.
std::optional<std::string> target_url(const Component& c, bool check_raw) {
  if (is_token(c, Tk::string) || is_token(c, Tk::url)) return c.token->value;
  if (c.type == Component::Type::function && ascii_iequal(c.token->value, "url") && c.token->value.size() == 3) {
    if (check_raw && c.token->raw.find('\\') != std::string_view::npos) return std::nullopt;
    if (const std::string* v = single_string_argument(c.children)) return *v;
  }
  return std::nullopt;
}

void write_import(const Components& list, std::size_t kw, std::size_t end, std::string_view base, std::string& out) {
  if (range_bad(list, kw, end)) return;
  const std::size_t target = first_solid(list, kw + 1, end);
  if (target >= end) return;
  const auto url = target_url(list[target], false);
  if (!url || !url_ok(*url, base, ReferenceKind::book_link)) return;
  std::vector<std::size_t> rest;
  for (std::size_t i = target + 1; i < end; ++i) {
    if (is_blank(list[i])) continue;
    if (dangerous(list[i], base)) return;
    rest.push_back(i);
  }
  out.append("@import ");
  write_url(*url, out);
  for (std::size_t i : rest) {
    out.push_back(' ');
    serialize_one(list[i], out);
  }
  out.push_back(';');
}

void write_namespace(const Components& list, std::size_t begin, std::size_t kw, std::size_t end, std::string& out) {
  if (range_bad(list, kw, end)) return;
  std::vector<std::size_t> solid;
  for (std::size_t i = kw + 1; i < end; ++i)
    if (!is_blank(list[i])) solid.push_back(i);
  if (solid.empty() || solid.size() > 2) return;
  if (solid.size() == 2 && !is_token(list[solid[0]], Tk::ident)) return;
  const auto url = target_url(list[solid.back()], true);
  if (!url || !css_url_is_acceptable(*url)) return;
  serialize_range(list, begin, end, out);
  out.push_back(';');
}

void write_statements(const Components& list, std::string_view base, std::string& out) {
  std::size_t i = 0;
  while (i < list.size()) {
    const Component& c = list[i];
    if (is_blank(c) || is_token(c, Tk::semicolon) || is_token(c, Tk::cdo) || is_token(c, Tk::cdc)) {
      ++i;
      continue;
    }
    const std::size_t begin = i;
    std::size_t end = begin;
    bool block = false;
    while (end < list.size()) {
      if (is_token(list[end], Tk::semicolon)) break;
      if (list[end].type == Component::Type::block && list[end].opener == '{') {
        block = true;
        break;
      }
      ++end;
    }
    const std::size_t head = first_solid(list, begin, end);
    const Component* first = head < end ? &list[head] : nullptr;
    if (block) {
      bool keep = true;
      if (first && is_token(*first, Tk::at_keyword)) {
        const std::string name = strip_vendor(ascii_lower(first->token->value));
        keep = first->token->raw.find('\\') == std::string_view::npos && name != "import" && name != "charset" &&
               name != "document" && name != "namespace";
      }
      if (keep && !range_dangerous(list, begin, end, base)) {
        serialize_range(list, begin, end, out);
        out.push_back('{');
        write_statements(list[end].children, base, out);
        out.push_back('}');
      }
      i = end + 1;
      continue;
    }
    i = end < list.size() ? end + 1 : end;
    if (first && is_token(*first, Tk::at_keyword)) {
      if (first->token->raw.find('\\') != std::string_view::npos) continue;
      const std::string name = ascii_lower(first->token->value);
      if (name == "import") {
        write_import(list, head, end, base, out);
        continue;
      }
      if (name == "namespace") {
        write_namespace(list, begin, head, end, out);
        continue;
      }
      if (name == "charset") continue;
    }
    if (first && is_token(*first, Tk::ident)) {
      const std::string name = ascii_lower(first->token->value);
      if (name == "behavior" || name == "binding" || name == "-ms-behavior" || name == "-moz-binding") continue;
    }
    if (range_dangerous(list, begin, end, base)) continue;
    serialize_range(list, begin, end, out);
    out.push_back(';');
  }
}

}  // namespace

bool css_url_is_acceptable(std::string_view value) {
  if (value.empty()) return false;
  for (std::size_t i = 0; i < value.size();) {
    std::size_t n;
    const char32_t c = utf8_decode_at(value, i, n);
    if (is_unicode_space(c) || is_control(c) || c == '"' || c == '\'' || c == '(' || c == ')' || c == '<' || c == '>' ||
        c == '\\')
      return false;
    i += n;
  }
  return ascii_lower(value).find("@import") == std::string::npos;
}

std::string css_sanitize_sheet(std::string_view text, std::string_view base) {
  const std::string pre = preprocess(text);
  const std::vector<Token> tokens = Tokenizer(pre).all();
  auto parsed = Parser(tokens).parse(std::nullopt, 0);
  if (!parsed) return {};
  std::string out;
  out.reserve(text.size());
  write_statements(*parsed, base, out);
  return out;
}

bool css_value_is_safe(std::string_view text, std::string_view base) {
  const std::string pre = preprocess(text);
  const std::vector<Token> tokens = Tokenizer(pre).all();
  auto parsed = Parser(tokens).parse(std::nullopt, 0);
  if (!parsed) return false;
  return !any_dangerous(*parsed, base);
}

}  // namespace tarno::bookserve
