#include "reader/paths.h"

#include <cstdint>
#include <vector>

#include "base/percent.h"
#include "reader/markup.h"

namespace tarno::reader {
namespace {

// C0 controls, DEL and the C1 controls (U+0080 to U+009F, C2 80 to C2 9F in UTF-8).
bool has_control(std::string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c == 0x7F) return true;
    if (c == 0xC2 && i + 1 < s.size()) {
      const auto d = static_cast<unsigned char>(s[i + 1]);
      if (d >= 0x80 && d <= 0x9F) return true;
    }
  }
  return false;
}

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

std::string_view href_path_part(std::string_view href) { return href.substr(0, href.find_first_of("?#")); }

std::optional<std::string> percent_decode(std::string_view text) {
  auto out = base::percent_decode(text);
  if (!out || utf8_sanitize(*out) != *out) return std::nullopt;
  return std::move(*out);
}

bool is_safe_book_path(std::string_view path) {
  if (path.empty() || path.front() == '/' || has_control(path) || path.find('\\') != std::string_view::npos)
    return false;
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = path.find('/', start);
    const std::string_view segment =
        path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (segment.empty() || segment == "." || segment == "..") return false;
    if (segment.size() >= 2 && is_ascii_letter(segment[0]) && segment[1] == ':') return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

std::optional<std::string> resolve_book_href(std::string_view base, std::string_view href) {
  std::string decoded;
  if (!href.empty()) {
    if (href.front() == '/' || href.find('\\') != std::string_view::npos) return std::nullopt;
    if (href.substr(0, href.find('/')).find(':') != std::string_view::npos) return std::nullopt;
    auto d = percent_decode(href);
    if (!d) return std::nullopt;
    decoded = std::move(*d);
    if (has_control(decoded) || decoded.find('\\') != std::string::npos) return std::nullopt;
  }
  std::vector<std::string_view> stack;
  auto split = [](std::string_view s, auto&& visit) {
    std::size_t start = 0;
    while (start <= s.size()) {
      const std::size_t slash = s.find('/', start);
      const std::size_t end = slash == std::string_view::npos ? s.size() : slash;
      if (!visit(s.substr(start, end - start))) return false;
      if (slash == std::string_view::npos) break;
      start = slash + 1;
    }
    return true;
  };
  split(base, [&](std::string_view seg) {
    if (!seg.empty()) stack.push_back(seg);
    return true;
  });
  const std::string_view h = decoded;
  const bool ok = split(h, [&](std::string_view seg) {
    if (seg.empty() || seg == ".") return true;
    if (seg == "..") {
      if (stack.empty()) return false;
      stack.pop_back();
      return true;
    }
    stack.push_back(seg);
    return true;
  });
  if (!ok) return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < stack.size(); ++i) {
    if (i) out.push_back('/');
    out.append(stack[i]);
  }
  if (!is_safe_book_path(out)) return std::nullopt;
  return out;
}

std::string_view book_path_folder(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string_view{} : path.substr(0, slash + 1);
}

}  // namespace tarno::reader
