#include "import/folder_inspect.h"

#include <algorithm>
#include <array>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>

#include "store/library.h"
#include "store/library_files.h"
#include "store/library_settings.h"
#include "backup/snapshot.h"

namespace tarno::import {
using namespace ::tarno::store;
using namespace ::tarno::backup;
}  // namespace tarno::import

namespace tarno::import {
namespace {

namespace fs = std::filesystem;

bool is_regular(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

fs::path database_of(const fs::path& root) { return root / ".tarnobooks" / "library.sqlite"; }

bool lies_within_exactly(const fs::path& inner, const fs::path& outer) {
  auto i = inner.begin();
  for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
    if (o->empty()) break;
    if (i == inner.end() || *i != *o) return false;
  }
  return true;
}

bool equals_ascii_nocase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

bool folder_holds_calibre_db(const fs::path& folder) {
  if (is_regular(folder / "metadata.db")) return true;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return false;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (equals_ascii_nocase(it->path().filename().string(), "metadata.db") && is_regular(it->path())) return true;
  }
  return false;
}

// Removes one entry; an entry already gone counts as removed.
Result<void> remove_entry(const fs::path& path) {
  std::error_code ec;
  fs::remove(path, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) return fail(library_error_from_io(ec));
  return {};
}

// Empties `folder`; at the top level the database files stay for now.
Result<void> empty_folder(const fs::path& folder, bool keep_database) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return fail(library_error_from_io(ec));
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    const fs::path entry = it->path();
    const std::string name = entry.filename().string();
    std::error_code type_error;
    const bool is_folder = fs::symlink_status(entry, type_error).type() == fs::file_type::directory;
    if (type_error && type_error != std::errc::no_such_file_or_directory)
      return fail(library_error_from_io(type_error));
    if (is_folder) {
      if (auto emptied = empty_folder(entry, false); !emptied) return emptied;
    } else if (keep_database && name.size() >= 14 && name.rfind("library.sqlite", 0) == 0) {
      continue;
    }
    if (auto removed = remove_entry(entry); !removed) return removed;
  }
  if (ec) return fail(library_error_from_io(ec));
  return {};
}

}  // namespace

DestinationCheck is_unsuitable_destination(const fs::path& source, const fs::path& destination) {
  const std::string text = destination.string();
  if (text.empty() || text.front() != '/') return DestinationCheck::not_absolute;
  for (const fs::path& part : destination) {
    if (part == "..") return DestinationCheck::not_absolute;
  }
  const fs::path from = comparable_path(source);
  const fs::path to = comparable_path(destination);
  if (lies_within_exactly(to, from) || lies_within_exactly(from, to)) return DestinationCheck::overlaps;
  std::error_code ec;
  const fs::file_status status = fs::status(destination, ec);
  if (fs::exists(status) && !fs::is_directory(status)) return DestinationCheck::not_a_folder;
  return folder_is_empty(destination) ? DestinationCheck::ok : DestinationCheck::not_empty;
}

Result<std::optional<std::string>> library_uid_read(const fs::path& root) {
  if (!is_regular(database_of(root))) return std::optional<std::string>();
  auto db = backup_connection_open(database_of(root));
  if (!db) return fail(db.error());
  auto uid = read_library_uid(*db);
  if (!uid) return fail(uid.error());
  return std::optional<std::string>(std::move(*uid));
}

Result<std::map<std::string, LibraryFileEntry>> library_files_list(const fs::path& root) {
  auto db = backup_connection_open(database_of(root));
  if (!db) return fail(db.error());
  auto query = db->prepare("SELECT path, size, mtime_ms, sha256 FROM files ORDER BY id");
  if (!query) return fail(sql_error(*db, query.error()));
  std::map<std::string, LibraryFileEntry> files;
  for (;;) {
    auto row = query->step();
    if (!row) return fail(sql_error(*db, row.error()));
    if (!*row) break;
    std::string path = query->column_text(0);
    std::replace(path.begin(), path.end(), '\\', '/');
    files[path] = LibraryFileEntry{query->column_text(3), query->column_int(1), query->column_int(2)};
  }
  return files;
}

Result<void> hidden_folder_remove(const fs::path& hidden) {
  if (auto emptied = empty_folder(hidden, true); !emptied) return emptied;
  constexpr std::array<std::string_view, 4> kDatabaseFiles = {"library.sqlite-wal", "library.sqlite-shm",
                                                              "library.sqlite-journal", "library.sqlite"};
  for (std::string_view name : kDatabaseFiles) {
    if (auto removed = remove_entry(hidden / name); !removed) return removed;
  }
  return remove_entry(hidden);
}

void empty_folders_remove(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (!ec) {
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
      std::error_code type_error;
      if (fs::symlink_status(it->path(), type_error).type() == fs::file_type::directory) {
        empty_folders_remove(it->path());
      }
    }
  }
  ::rmdir(folder.c_str());  // fails harmlessly while anything is left
}

bool holds_calibre_db(const fs::path& path) {
  fs::path folder = path;
  for (;;) {
    if (folder_holds_calibre_db(folder)) return true;
    if (!folder.has_relative_path()) return false;
    fs::path parent = folder.parent_path();
    if (parent.empty() || parent == folder) return false;
    folder = std::move(parent);
  }
}

}  // namespace tarno::import
