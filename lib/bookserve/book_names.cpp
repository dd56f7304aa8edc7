#include "bookserve/book_names.h"

#include <array>

#include "bookserve/names.h"
#include "bookserve/text.h"

namespace tarno::bookserve {
namespace {

struct TypeRow {
  std::string_view type;
  ResourceKind kind;
  std::string_view served;
};

constexpr TypeRow kTypes[] = {
    {"application/xhtml+xml", ResourceKind::document, ""},
    {"text/html", ResourceKind::document, ""},
    {"application/html", ResourceKind::document, ""},
    {"text/x-oeb1-document", ResourceKind::document, ""},
    {"image/svg+xml", ResourceKind::svg, ""},
    {"text/css", ResourceKind::stylesheet, ""},
    {"text/x-oeb1-css", ResourceKind::stylesheet, ""},
    {"application/x-dtbncx+xml", ResourceKind::ncx, ""},
    {"image/jpeg", ResourceKind::image, "image/jpeg"},
    {"image/jpg", ResourceKind::image, "image/jpeg"},
    {"image/pjpeg", ResourceKind::image, "image/jpeg"},
    {"image/png", ResourceKind::image, "image/png"},
    {"image/x-png", ResourceKind::image, "image/png"},
    {"image/gif", ResourceKind::image, "image/gif"},
    {"image/webp", ResourceKind::image, "image/webp"},
    {"font/ttf", ResourceKind::font, "font/ttf"},
    {"font/sfnt", ResourceKind::font, "font/ttf"},
    {"application/font-sfnt", ResourceKind::font, "font/ttf"},
    {"application/x-font-ttf", ResourceKind::font, "font/ttf"},
    {"application/x-font-truetype", ResourceKind::font, "font/ttf"},
    {"font/otf", ResourceKind::font, "font/otf"},
    {"application/x-font-otf", ResourceKind::font, "font/otf"},
    {"application/vnd.ms-opentype", ResourceKind::font, "font/otf"},
    {"application/x-font-opentype", ResourceKind::font, "font/otf"},
    {"font/woff", ResourceKind::font, "font/woff"},
    {"application/font-woff", ResourceKind::font, "font/woff"},
    {"application/x-font-woff", ResourceKind::font, "font/woff"},
    {"font/woff2", ResourceKind::font, "font/woff2"},
    {"application/font-woff2", ResourceKind::font, "font/woff2"},
    {"font/collection", ResourceKind::font, "font/collection"},
};

bool is_token_char(char c) { return is_ascii_alnum(c) || c == '-' || c == '.' || c == ':' || c == '_'; }

bool xml_allowed(char32_t c) { return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c != 0xFFFE && c != 0xFFFF); }

// Bytes the escapes copy as they are, whatever surrounds them: printable
// ASCII other than the markup characters, and every byte of UTF-8 that can
// never take part in a refused character. Lead bytes E0 and F0 (overlong
// forms of controls) and EF (U+FFFE, U+FFFF) go the careful way.
constexpr std::array<bool, 256> make_plain_bytes() {
  std::array<bool, 256> plain{};
  for (int b = 0x20; b < 0x100; ++b) plain[b] = true;
  for (int b : {int{'&'}, int{'<'}, int{'>'}, int{'"'}, 0xE0, 0xEF, 0xF0}) plain[b] = false;
  return plain;
}
constexpr std::array<bool, 256> kPlainBytes = make_plain_bytes();

template <class Special>
void escape(std::string_view text, std::string& out, Special special) {
  for (std::size_t i = 0; i < text.size();) {
    // Plain bytes go out in one piece.
    std::size_t run = i;
    while (run < text.size() && kPlainBytes[static_cast<unsigned char>(text[run])]) ++run;
    if (run > i) {
      out.append(text.data() + i, run - i);
      i = run;
      continue;
    }
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      ++i;
      if (special(static_cast<char>(c), out)) continue;
      if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') continue;
      out.push_back(static_cast<char>(c));
      continue;
    }
    std::size_t n;
    const char32_t cp = utf8_decode_at(text, i, n);
    if (xml_allowed(cp)) out.append(text.substr(i, n));
    i += n;
  }
}

std::optional<std::string> resolve_prefix(const ScopeStack& stack, std::string_view prefix, bool empty_is_none) {
  for (auto scope = stack.rbegin(); scope != stack.rend(); ++scope) {
    for (const auto& [p, uri] : *scope) {
      if (p != prefix) continue;
      if (uri.empty() && empty_is_none) return std::nullopt;
      return uri;
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string_view> image_media_type_by_ext(std::string_view ext) {
  if (ext == "jpg" || ext == "jpe" || ext == "jpeg") return "image/jpeg";
  if (ext == "png") return "image/png";
  if (ext == "gif") return "image/gif";
  if (ext == "webp") return "image/webp";
  return std::nullopt;
}

std::optional<std::string_view> font_media_type_by_ext(std::string_view ext) {
  if (ext == "ttf") return "font/ttf";
  if (ext == "otf") return "font/otf";
  if (ext == "woff") return "font/woff";
  if (ext == "woff2") return "font/woff2";
  if (ext == "ttc") return "font/collection";
  return std::nullopt;
}

std::optional<Classified> manifest_item_classify(std::string_view media_type, std::string_view path) {
  const std::string type = ascii_lower(trim_unicode_space(media_type.substr(0, media_type.find(';'))));
  const std::size_t dot = path.rfind('.');
  const std::string ext = dot == std::string_view::npos ? std::string() : ascii_lower(path.substr(dot + 1));
  for (const TypeRow& row : kTypes)
    if (row.type == type) return Classified{row.kind, std::string(row.served)};
  if (type.starts_with("image/")) {
    if (auto m = image_media_type_by_ext(ext)) return Classified{ResourceKind::image, std::string(*m)};
    return std::nullopt;
  }
  if (type.starts_with("font/"))
    return Classified{ResourceKind::font, std::string(font_media_type_by_ext(ext).value_or("font/otf"))};
  if (ext == "htm" || ext == "html" || ext == "xhtml") return Classified{ResourceKind::document, {}};
  if (ext == "svg") return Classified{ResourceKind::svg, {}};
  if (ext == "css") return Classified{ResourceKind::stylesheet, {}};
  if (ext == "ncx") return Classified{ResourceKind::ncx, {}};
  if (auto m = image_media_type_by_ext(ext)) return Classified{ResourceKind::image, std::string(*m)};
  if (auto m = font_media_type_by_ext(ext)) return Classified{ResourceKind::font, std::string(*m)};
  return std::nullopt;
}

std::optional<std::string> token_list_normalize(std::string_view value) {
  std::string out;
  int kept = 0;
  std::size_t i = 0;
  while (i < value.size() && kept < 16) {
    while (i < value.size() && is_ascii_space(value[i])) ++i;
    const std::size_t start = i;
    while (i < value.size() && !is_ascii_space(value[i])) ++i;
    const std::string_view token = value.substr(start, i - start);
    if (token.empty() || token.size() > 64) continue;
    bool ok = true;
    for (char c : token) ok = ok && is_token_char(c);
    if (!ok) continue;
    if (kept++) out.push_back(' ');
    out.append(token);
  }
  if (kept == 0) return std::nullopt;
  return out;
}

bool is_id_token(std::string_view text) {
  return !text.empty() && text.size() <= 256 && !has_control(text) && !has_unicode_space(text);
}

void percent_encode_path(std::string_view bytes, bool keep_slash, std::string& out) {
  static constexpr std::string_view kKeep = "-._~!$&'()*+,;=:@";
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (char c : bytes) {
    if (is_ascii_alnum(c) || kKeep.find(c) != std::string_view::npos || (keep_slash && c == '/')) {
      out.push_back(c);
    } else {
      const auto b = static_cast<unsigned char>(c);
      out.push_back('%');
      out.push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 15]);
    }
  }
}

std::optional<std::string> package_relative_href(std::string_view package_path, std::string_view path) {
  if (path.find_first_of("#?") != std::string_view::npos) return std::nullopt;
  const std::size_t slash = package_path.rfind('/');
  const std::string_view folder =
      slash == std::string_view::npos ? std::string_view{} : package_path.substr(0, slash + 1);
  std::string relative;
  if (path.starts_with(folder)) {
    relative = path.substr(folder.size());
  } else {
    for (char c : folder)
      if (c == '/') relative += "../";
    relative += path;
  }
  std::string out;
  const std::string_view first = std::string_view(relative).substr(0, relative.find('/'));
  if (first.find(':') != std::string_view::npos) out = "./";
  percent_encode_path(relative, true, out);
  return out;
}

namespace {

// The three characters escaped in text and attributes alike.
bool escape_markup_char(char c, std::string& o) {
  switch (c) {
    case '&':
      o += "&amp;";
      return true;
    case '<':
      o += "&lt;";
      return true;
    case '>':
      o += "&gt;";
      return true;
    default:
      return false;
  }
}

}  // namespace

void escape_markup_text(std::string_view text, std::string& out) {
  escape(text, out, [](char c, std::string& o) { return escape_markup_char(c, o); });
}

void escape_markup_attribute(std::string_view text, std::string& out) {
  escape(text, out, [](char c, std::string& o) {
    if (escape_markup_char(c, o)) return true;
    switch (c) {
      case '"':
        o += "&quot;";
        return true;
      case '\t':
        o += "&#9;";
        return true;
      case '\n':
        o += "&#10;";
        return true;
      case '\r':
        o += "&#13;";
        return true;
      default:
        return false;
    }
  });
}

void write_markup_attribute(std::string& out, std::string_view name, std::string_view value) {
  out.push_back(' ');
  out.append(name);
  out.append("=\"");
  escape_markup_attribute(value, out);
  out.push_back('"');
}

void namespace_scope_push(ScopeStack& stack, const std::vector<std::pair<std::string, std::string>>& attributes) {
  NamespaceScope scope;
  for (const auto& [name, value] : attributes) {
    if (name == "xmlns")
      scope.emplace_back(std::string(), value);
    else if (name.starts_with("xmlns:"))
      scope.emplace_back(name.substr(6), value);
  }
  stack.push_back(std::move(scope));
}

std::optional<std::string> element_namespace_uri(const ScopeStack& stack, std::string_view qname) {
  const std::size_t colon = qname.find(':');
  if (colon == std::string_view::npos) return resolve_prefix(stack, "", true);
  const std::string_view prefix = qname.substr(0, colon);
  if (prefix == "xml") return std::string(kXmlNs);
  for (auto scope = stack.rbegin(); scope != stack.rend(); ++scope)
    for (const auto& [p, uri] : *scope)
      if (p == prefix) return uri.empty() ? std::nullopt : std::optional<std::string>(uri);
  if (auto builtin = builtin_prefix_namespace(prefix)) return std::string(*builtin);
  return std::nullopt;
}

std::optional<std::string> attribute_namespace_uri(const ScopeStack& stack, std::string_view qname) {
  const std::size_t colon = qname.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string_view prefix = qname.substr(0, colon);
  if (prefix == "xml") return std::string(kXmlNs);
  if (auto declared = resolve_prefix(stack, prefix, false)) return declared;
  if (auto builtin = builtin_prefix_namespace(prefix)) return std::string(*builtin);
  return std::nullopt;
}

std::string_view local_name(std::string_view qname) {
  const std::size_t colon = qname.rfind(':');
  return colon == std::string_view::npos ? qname : qname.substr(colon + 1);
}

}  // namespace tarno::bookserve
