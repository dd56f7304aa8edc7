#include "store/trash_files.h"

#include <system_error>
#include <vector>

namespace tarno::store {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kHiddenFolder = ".tarnobooks";

LibraryError not_a_library_path() { return LibraryError::invalid("not a library path"); }
LibraryError outside() { return LibraryError::invalid("outside the library"); }

Result<std::vector<std::string_view>> split_relative(std::string_view relative) {
  if (relative.empty() || relative.front() == '/') return fail(not_a_library_path());
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = relative.find('/', start);
    const std::string_view part = relative.substr(start, slash == std::string_view::npos ? slash : slash - start);
    if (part.empty() || part == "." || part == ".." || part == kHiddenFolder ||
        part.find_first_of(":\\") != std::string_view::npos || part.find('\0') != std::string_view::npos) {
      return fail(not_a_library_path());
    }
    parts.push_back(part);
    if (slash == std::string_view::npos) return parts;
    start = slash + 1;
  }
}

// Component-wise: `inner` equals `outer` or lies below it.
bool is_within(const fs::path& inner, const fs::path& outer) {
  auto i = inner.begin();
  for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
    if (i == inner.end() || *i != *o) return false;
  }
  return true;
}

}  // namespace

Result<std::optional<fs::path>> library_file_path_check(const fs::path& root, std::string_view relative) {
  auto parts = split_relative(relative);
  if (!parts) return fail(parts.error());
  fs::path candidate = root;
  for (std::string_view part : *parts) candidate /= fs::path(std::string(part));
  std::error_code ec;
  const fs::path canonical_root = fs::canonical(root, ec);
  if (ec) return fail(library_error_from_io(ec));
  if (!candidate.has_parent_path()) return fail(outside());
  const fs::path canonical_parent = fs::canonical(candidate.parent_path(), ec);
  if (ec == std::errc::no_such_file_or_directory) return std::optional<fs::path>();
  if (ec) return fail(outside());
  if (!is_within(canonical_parent, canonical_root) || is_within(canonical_parent, canonical_root / kHiddenFolder)) {
    return fail(outside());
  }
  const fs::file_status status = fs::symlink_status(candidate, ec);
  if (ec == std::errc::no_such_file_or_directory || status.type() == fs::file_type::not_found) {
    return std::optional<fs::path>();
  }
  if (ec) return fail(library_error_from_io(ec));
  if (status.type() == fs::file_type::directory) return fail(LibraryError::invalid("a folder"));
  return std::optional<fs::path>(candidate);
}

Result<bool> library_file_remove(const fs::path& root, std::string_view relative) {
  auto path = library_file_path_check(root, relative);
  if (!path) return fail(path.error());
  if (!*path) return false;
  std::error_code ec;
  const bool removed = fs::remove(**path, ec);
  if (ec == std::errc::no_such_file_or_directory) return false;
  if (ec) return fail(library_error_from_io(ec));
  return removed;
}

}  // namespace tarno::store
