#include "import/folder_scan.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstdlib>

#include "base/ascii.h"
#include "records/book_paths.h"
#include "import/folder_inspect.h"
#include "store/library.h"
#include "records/names.h"
#include "opening/store_open.h"
#include "book/formats.h"

namespace tarno::import {
using namespace ::tarno::book;
using namespace ::tarno::store;
using namespace ::tarno::records;
using namespace ::tarno::opening;
}  // namespace tarno::import

namespace tarno::import {
namespace {

// The name with every invalid UTF-8 byte shown as U+FFFD; `valid` tells whether any was.
std::string utf8_shown(std::string_view s, bool& valid) {
  valid = true;
  std::string out;
  std::size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    bool ok = len != 0 && i + len <= s.size();
    for (std::size_t k = 1; ok && k < len; ++k) ok = (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
    if (!ok) {
      valid = false;
      out += "\xEF\xBF\xBD";
      ++i;
      continue;
    }
    out.append(s.substr(i, len));
    i += len;
  }
  return out;
}

std::string_view last_component(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

struct Pending {
  std::filesystem::path dir;
  std::string prefix;
};

std::int64_t mtime_ms_of(const struct stat& st) {
  if (st.st_mtim.tv_sec < 0) return 0;
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
}

}  // namespace

bool folder_name_skipped(std::string_view name) {
  if (name.empty()) return false;
  if (name.front() == '.') return true;
  return base::ascii_iequal(name, "System Volume Information") || base::ascii_iequal(name, "$recycle.bin");
}

BookMeta scanned_file_title_meta(std::string_view path) {
  const std::string_view name = last_component(path);
  std::string title = trim_nfc(strip_book_extension(name));
  BookMeta meta;
  meta.title = title.empty() ? std::string(name) : title;
  meta.kind = file_format_extension(name) == "cbz" ? BookKind::comic : BookKind::book;
  return meta;
}

bool is_book_file_name(std::string_view name) {
  if (name.empty() || name.front() == '.') return false;
  auto format = file_format_extension(name);
  return format && book::book_format_find(*format) != nullptr;
}

FolderWalk library_folder_walk(const std::filesystem::path& folder) {
  FolderWalk walk;
  std::vector<Pending> stack{{folder, ""}};
  while (!stack.empty()) {
    Pending here = std::move(stack.back());
    stack.pop_back();
    DIR* dir = ::opendir(here.dir.c_str());
    if (!dir) continue;
    std::vector<WalkedFile> files;
    std::vector<std::string> unreadable;
    std::vector<Pending> subfolders;
    bool calibre = false;
    while (dirent* e = ::readdir(dir)) {
      const std::string_view raw = e->d_name;
      if (raw == "." || raw == "..") continue;
      bool valid = true;
      const std::string shown = utf8_shown(raw, valid);
      if (!valid) {
        unreadable.push_back(here.prefix + shown);
        continue;
      }
      const std::filesystem::path full = here.dir / e->d_name;
      struct stat st {};
      unsigned char type = e->d_type;
      if (type == DT_UNKNOWN && ::lstat(full.c_str(), &st) == 0) {
        type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : S_ISLNK(st.st_mode) ? DT_LNK : DT_UNKNOWN;
      }
      if (type == DT_DIR) {
        if (!folder_name_skipped(raw) && !has_library_db(full)) subfolders.push_back({full, here.prefix + shown + "/"});
        continue;
      }
      const bool in_subfolder = !here.prefix.empty();
      if (in_subfolder && base::ascii_iequal(raw, "metadata.db") &&
          (type == DT_REG || (type == DT_LNK && ::stat(full.c_str(), &st) == 0 && S_ISREG(st.st_mode)))) {
        calibre = true;
        break;
      }
      if (type != DT_REG) continue;
      std::int64_t mtime = 0;
      if (::lstat(full.c_str(), &st) == 0) mtime = mtime_ms_of(st);
      files.push_back({here.prefix + shown, mtime});
    }
    ::closedir(dir);
    if (calibre) continue;  // a calibre library inside: the folder contributes nothing
    walk.files.insert(walk.files.end(), files.begin(), files.end());
    walk.unreadable_names.insert(walk.unreadable_names.end(), unreadable.begin(), unreadable.end());
    for (Pending& p : subfolders) stack.push_back(std::move(p));
  }
  std::sort(walk.files.begin(), walk.files.end(),
            [](const WalkedFile& a, const WalkedFile& b) { return a.path < b.path; });
  return walk;
}

const WalkedFile* next_book_file(std::vector<WalkedFile>::const_iterator& it,
                                 std::vector<WalkedFile>::const_iterator end) {
  while (it != end) {
    const WalkedFile& file = *it++;
    if (is_book_file_name(last_component(file.path))) return &file;
  }
  return nullptr;
}

bool is_inside_calibre_library(const std::filesystem::path& path) {
  if (holds_calibre_db(path)) return true;
  for (std::filesystem::path p = path; !p.empty(); p = p.parent_path()) {
    char resolved[PATH_MAX];
    if (::realpath(p.c_str(), resolved) != nullptr) return holds_calibre_db(resolved);
    if (p == p.parent_path()) break;
  }
  return false;
}

Result<std::vector<FileRecord>> list_all_files(Library& library) {
  return file_rows_select(library.writer(), "ORDER BY id");
}

}  // namespace tarno::import
