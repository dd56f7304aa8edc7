#include "bookserve/url_map.h"

#include "bookserve/text.h"
#include "reader/paths.h"

namespace tarno::bookserve {
namespace {

bool invisible(char32_t c) {
  return c == 0xAD || (c >= 0x600 && c <= 0x605) || c == 0x61C || c == 0x6DD || c == 0x70F || c == 0x180E ||
         (c >= 0x200B && c <= 0x200F) || (c >= 0x2028 && c <= 0x202E) || (c >= 0x2060 && c <= 0x206F) || c == 0xFEFF ||
         (c >= 0xFFF9 && c <= 0xFFFB) || (c >= 0xE0000 && c <= 0xE007F);
}

bool has_invisible(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    std::size_t n;
    if (invisible(utf8_decode_at(s, i, n))) return true;
    i += n;
  }
  return false;
}

bool parse_port(std::string_view port) {
  if (port.empty() || port.size() > 5) return false;
  unsigned value = 0;
  for (char c : port) {
    if (!is_ascii_digit(c)) return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value <= 65535;
}

bool param_value_char(char c) { return is_ascii_alnum(c) || c == '-' || c == '.' || c == '_'; }

std::optional<std::string> map_data(std::string_view ref) {
  const std::string_view rest = ref.substr(5);
  const std::size_t comma = rest.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  const std::string_view header = rest.substr(0, comma);
  const std::string_view payload = rest.substr(comma + 1);
  if (has_control(header)) return std::nullopt;
  for (std::size_t i = 0; i < payload.size();) {
    std::size_t n;
    const char32_t c = utf8_decode_at(payload, i, n);
    if (is_control(c) && c != '\t' && c != '\n' && c != '\r') return std::nullopt;
    i += n;
  }
  const std::size_t semi = header.find(';');
  const std::string type = ascii_lower(trim_unicode_space(header.substr(0, semi)));
  if (type != "image/png" && type != "image/jpg" && type != "image/gif" && type != "image/jpeg" && type != "image/webp")
    return std::nullopt;
  std::size_t at = semi;
  while (at != std::string_view::npos) {
    const std::size_t next = header.find(';', at + 1);
    const std::string_view param = trim_unicode_space(
        header.substr(at + 1, next == std::string_view::npos ? std::string_view::npos : next - at - 1));
    at = next;
    if (ascii_iequal(param, "base64")) continue;
    const std::size_t eq = param.find('=');
    if (eq == std::string_view::npos || eq == 0 || eq + 1 == param.size()) return std::nullopt;
    for (char c : param.substr(0, eq))
      if (!is_ascii_alnum(c) && c != '-') return std::nullopt;
    for (char c : param.substr(eq + 1))
      if (!param_value_char(c)) return std::nullopt;
  }
  std::string out(ref.substr(0, 5 + comma + 1));
  for (char c : payload)
    if (c != '\t' && c != '\n' && c != '\r') out.push_back(c);
  return out;
}

// The first ':' or U+FF1A, with its byte length; npos when none.
std::size_t find_colon(std::string_view s, std::size_t& length, std::size_t& stop_before) {
  stop_before = std::string_view::npos;
  for (std::size_t i = 0; i < s.size();) {
    std::size_t n;
    const char32_t c = utf8_decode_at(s, i, n);
    if (c == ':' || c == 0xFF1A) {
      length = n;
      return i;
    }
    if (stop_before == std::string_view::npos && (c == '/' || c == '?' || c == '#' || c == 0xFF0F)) stop_before = i;
    i += n;
  }
  return std::string_view::npos;
}

}  // namespace

bool web_link_is_valid(std::string_view ref, std::size_t scheme_length) {
  if (ref.substr(scheme_length, 3) != "://") return false;
  if (ref.find('\\') != std::string_view::npos || ref.find("\xEF\xBC\x8F") != std::string_view::npos ||
      ref.find("\xEF\xBC\xBC") != std::string_view::npos)
    return false;
  const std::string_view after = ref.substr(scheme_length + 3);
  const std::string_view authority = after.substr(0, after.find_first_of("/?#"));
  if (authority.empty() || authority.find('@') != std::string_view::npos || has_unicode_space(authority)) return false;
  if (authority.front() == '[') {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos || close < 2) return false;
    const std::string_view tail = authority.substr(close + 1);
    return tail.empty() || (tail.front() == ':' && parse_port(tail.substr(1)));
  }
  const std::size_t colon = authority.find(':');
  if (colon == std::string_view::npos) return true;
  return colon > 0 && parse_port(authority.substr(colon + 1));
}

std::optional<std::string> map_book_reference(ReferenceKind kind, std::string_view reference, std::string_view base) {
  if (has_invisible(reference)) return std::nullopt;
  std::string_view ref = reference;
  while (!ref.empty() && ref.front() == ' ') ref.remove_prefix(1);
  while (!ref.empty() && ref.back() == ' ') ref.remove_suffix(1);
  if (kind == ReferenceKind::resource && ref.size() >= 5 && ascii_istarts_with(ref, "data:")) return map_data(ref);
  if (has_control(ref)) return std::nullopt;
  if (!ref.empty() && ref.front() == '#') return std::string(ref);
  if (kind == ReferenceKind::fragment) return std::nullopt;
  std::size_t colon_length = 0, stop = 0;
  const std::size_t colon = find_colon(ref, colon_length, stop);
  if (colon != std::string_view::npos && (stop == std::string_view::npos || stop > colon)) {
    if (colon_length != 1 || colon == 0 || !is_ascii_letter(ref[0])) return std::nullopt;
    for (char c : ref.substr(1, colon - 1))
      if (!is_ascii_alnum(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
    if (kind != ReferenceKind::hyperlink) return std::nullopt;
    const std::string scheme = ascii_lower(ref.substr(0, colon));
    if ((scheme == "http" || scheme == "https") && web_link_is_valid(ref, colon)) return std::string(ref);
    return std::nullopt;
  }
  if (ref.empty()) return kind == ReferenceKind::hyperlink ? std::optional<std::string>(std::string()) : std::nullopt;
  if (ref.front() == '/' || ref.starts_with("\xEF\xBC\x8F")) return std::nullopt;
  if (ref.find('\\') != std::string_view::npos || ref.find("\xEF\xBC\xBC") != std::string_view::npos)
    return std::nullopt;
  const std::size_t slash = base.rfind('/');
  const std::string_view folder = slash == std::string_view::npos ? std::string_view{} : base.substr(0, slash + 1);
  if (!reader::resolve_book_href(folder, reader::href_path_part(ref))) return std::nullopt;
  return std::string(ref);
}

}  // namespace tarno::bookserve
