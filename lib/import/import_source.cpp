// Invariants:
//   1. Expansion never fails as a whole; every problem is a decided entry.
//   2. Inside folders, symbolic links are neither followed nor deleted through.
#include "import/import_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <unicode/unistr.h>

#include "records/book_paths.h"
#include "store/fsutil.h"
#include "store/library_files.h"
#include "store/sanitize.h"
#include "meta/extract.h"

namespace tarno::import {
using namespace ::tarno::book;
using namespace ::tarno::store;
using namespace ::tarno::records;
}  // namespace tarno::import

namespace tarno::import {
namespace {

namespace fs = std::filesystem;

// The text of a path and whether its bytes were valid UTF-8 (else lossy).
std::pair<std::string, bool> path_text(const fs::path& path) {
  const std::string& raw = path.native();
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(raw);
  std::string text;
  u.toUTF8String(text);
  return {text, text == raw};
}

void file_entry(const fs::path& path, std::vector<NewImportItem>& out) {
  auto [text, valid] = path_text(path);
  if (!valid) {
    out.push_back({text, ImportDecided{ImportItemState::failed, ImportItemCode::source_unreadable}});
    return;
  }
  if (!meta::book_format_of_path(path.filename().string())) {
    out.push_back({text, ImportDecided{ImportItemState::skipped, ImportItemCode::unsupported_format}});
    return;
  }
  out.push_back({text, std::nullopt});
}

void folder_walk(const fs::path& folder, std::vector<NewImportItem>& out) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) {
    out.push_back({path_text(folder).first, ImportDecided{ImportItemState::failed, ImportItemCode::source_unreadable}});
    return;
  }
  std::vector<std::string> names;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    names.push_back(it->path().filename().native());
  }
  // std::string compares as unsigned bytes through char_traits<char>.
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    if (name.empty() || name[0] == '.' || junk_file_name(name)) continue;
    const fs::path entry = folder / name;
    fs::file_status status = fs::symlink_status(entry, ec);
    if (ec) continue;
    if (fs::is_directory(status)) {
      folder_walk(entry, out);
    } else if (fs::is_regular_file(status)) {
      file_entry(entry, out);
    }
  }
}

std::string sha_prefix_hex(std::string_view bytes) { return base::sha256_prefix_hex(bytes, 8); }

Result<void> write_whole(const fs::path& path, std::string_view bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return fail(library_error_from_io(errno));
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      ::close(fd);
      return fail(library_error_from_io(err));
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) return fail(library_error_from_io(errno));
  return {};
}

}  // namespace

std::vector<NewImportItem> import_paths_expand(const std::vector<fs::path>& paths) {
  std::vector<NewImportItem> out;
  for (const fs::path& path : paths) {
    std::error_code ec;
    fs::file_status status = fs::status(path, ec);
    if (ec || !fs::exists(status)) {
      out.push_back({path_text(path).first, ImportDecided{ImportItemState::failed, ImportItemCode::source_missing}});
    } else if (fs::is_directory(status)) {
      folder_walk(path, out);
    } else {
      file_entry(path, out);
    }
  }
  return out;
}

std::optional<fs::path> reader_staging_path(const fs::path& base, std::string_view device_key, std::string_view storage,
                                            std::string_view device_path) {
  const std::size_t slash = device_path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? device_path : device_path.substr(slash + 1);
  if (name.empty() || name.substr(0, kTempPrefix.size()) == kTempPrefix) return std::nullopt;
  auto format = file_format_extension(name);
  if (!format) return std::nullopt;
  std::string extension = *format == "kepub" ? "kepub.epub" : normalize_format(*format);
  std::string stem = sanitize_file_name(strip_book_extension(name));
  if (stem.empty()) stem = "book";
  std::string keyed(storage);
  keyed.push_back('\0');
  keyed.append(device_path);
  return reader_folder_path(base, device_key) / sha_prefix_hex(keyed) / (stem + "." + extension);
}

Result<void> import_hint_write(const fs::path& book_file, const ImportHint& hint) {
  auto path = hint_sidecar_path(book_file);
  if (!path) return {};
  return write_whole(*path, import_hint_to_json(hint));
}

Result<void> import_cover_sidecar_write(const fs::path& book_file, std::string_view bytes) {
  auto path = cover_sidecar_path(book_file);
  if (!path) return {};
  return write_whole(*path, bytes);
}

void staging_sweep(const fs::path& folder, const std::set<fs::path>& keep, std::chrono::nanoseconds min_age,
                   std::uint64_t& deleted) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  std::vector<fs::path> entries;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    entries.push_back(it->path());
  }
  for (const fs::path& entry : entries) {
    // symlink_status: a link to a folder is an entry of its own, never walked.
    fs::file_status status = fs::symlink_status(entry, ec);
    if (!ec && fs::is_directory(status)) {
      staging_sweep(entry, keep, min_age, deleted);
      if (fs::is_empty(entry, ec) && !ec) fs::remove(entry, ec);
      continue;
    }
    if (keep.count(entry) != 0) continue;
    bool old_enough = true;
    struct stat st {};
    if (::lstat(entry.c_str(), &st) == 0) {
      const auto modified = std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec);
      const auto now = std::chrono::system_clock::now().time_since_epoch();
      if (now >= modified) old_enough = now - modified >= min_age;
    }
    if (old_enough && ::unlink(entry.c_str()) == 0) ++deleted;
  }
}

}  // namespace tarno::import
