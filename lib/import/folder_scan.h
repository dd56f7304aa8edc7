// Walking a library folder for its book files: the folder skip rule, the
// title-only metadata made from a file name, the walk itself (hidden
// folders, nested libraries and calibre libraries left out; links never
// followed), the 28 recognised book formats, and two reads of the open
// library (live book count is in store_open.h).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "records/book_meta.h"
#include "store/error.h"
#include "opening/rename_journal.h"

namespace tarno::store {
class Library;
}  // namespace tarno::store

namespace tarno::import {

using book::BookMeta;
using opening::FileRecord;
using store::Result;

using store::Library;

struct WalkedFile {
  std::string path;  // relative, "/"-separated
  std::int64_t mtime_ms = 0;

  bool operator==(const WalkedFile&) const = default;
};

struct FolderWalk {
  std::vector<WalkedFile> files;              // by path, byte-wise ascending
  std::vector<std::string> unreadable_names;  // names that are not UTF-8 (U+FFFD shown)
};

// Hidden names, "System Volume Information" and "$RECYCLE.BIN" in any ASCII case.
[[nodiscard]] bool folder_name_skipped(std::string_view name);
// Title from the file name (book extension stripped, trimmed, NFC); comic for ".cbz".
[[nodiscard]] BookMeta scanned_file_title_meta(std::string_view path);
// True when the name's format key is one of the 28 recognised book formats.
[[nodiscard]] bool is_book_file_name(std::string_view file_name);

// Never fails: unreadable folders and entries are absent from the result.
[[nodiscard]] FolderWalk library_folder_walk(const std::filesystem::path& folder);
// Advances `it` to the next book file (not hidden, a recognised format).
[[nodiscard]] const WalkedFile* next_book_file(std::vector<WalkedFile>::const_iterator& it,
                                               std::vector<WalkedFile>::const_iterator end);

// True when the path, or its canonical form, lies in a calibre library.
[[nodiscard]] bool is_inside_calibre_library(const std::filesystem::path& path);

// Every files row, by id.
[[nodiscard]] Result<std::vector<FileRecord>> list_all_files(Library& library);

}  // namespace tarno::import
