#include "devices/path_check.h"

namespace tarno::devices {
namespace {

bool has_forbidden_byte(std::string_view s) {
  return s.find('\\') != std::string_view::npos || s.find('\0') != std::string_view::npos;
}

// Every "/"-separated part of `s` (empty parts from doubled separators are harmless).
template <class F>
bool all_parts(std::string_view s, F&& ok) {
  std::size_t start = 0;
  while (start <= s.size()) {
    std::size_t end = s.find('/', start);
    if (end == std::string_view::npos) end = s.size();
    if (!ok(s.substr(start, end - start))) return false;
    start = end + 1;
  }
  return true;
}

bool not_dot_part(std::string_view part) { return part != "." && part != ".."; }

}  // namespace

bool relative_path_ok(std::string_view path) {
  if (path.empty()) return true;
  if (path.front() == '/' || has_forbidden_byte(path)) return false;
  return all_parts(path, not_dot_part);
}

bool name_ok(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         !has_forbidden_byte(name);
}

bool pattern_ok(std::string_view pattern) { return relative_path_ok(pattern); }

bool staged_path_ok(std::string_view path) {
  if (path.empty() || path.front() != '/' || path.find('\0') != std::string_view::npos) return false;
  return all_parts(path.substr(1), not_dot_part);
}

bool staged_path_inside(const std::filesystem::path& staging, std::string_view path) {
  if (!staged_path_ok(path)) return false;
  std::filesystem::path p(path);
  std::filesystem::path base = staging;
  if (!base.has_filename()) base = base.parent_path();  // a trailing separator
  auto q = p.begin();
  for (auto s = base.begin(); s != base.end(); ++s, ++q)
    if (q == p.end() || *s != *q) return false;
  for (; q != p.end(); ++q)
    if (!q->empty()) return true;
  return false;
}

}  // namespace tarno::devices
