// Looking at folders other than the open library's: whether a move
// destination is usable, which library a folder holds and which files that
// library records, clearing a library's hidden folder (database last) and
// empty folders, and whether a folder lies in a calibre library.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "store/error.h"

namespace tarno::import {

using store::Result;

enum class DestinationCheck : std::uint8_t {
  ok = 0,
  not_absolute = 1,  // empty, relative, or holding a ".." component
  overlaps = 2,      // inside the source or containing it
  not_empty = 3,     // holds more than clutter, or cannot be listed
  not_a_folder = 4,  // exists and is not a folder
};

struct LibraryFileEntry {
  std::string sha256;
  std::int64_t size = 0;
  std::int64_t mtime_ms = 0;

  bool operator==(const LibraryFileEntry&) const = default;
};

// Folder names are compared exactly (Linux file systems tell case apart).
[[nodiscard]] DestinationCheck is_unsuitable_destination(const std::filesystem::path& source,
                                                         const std::filesystem::path& destination);

// The library_uid of the library at `root`; none when root holds no
// .tarnobooks/library.sqlite regular file. A database without the row fails
// with "library.internal".
[[nodiscard]] Result<std::optional<std::string>> library_uid_read(const std::filesystem::path& root);

// The files rows of the library at `root`, keyed by path with "\" as "/";
// a later row with the same key replaces an earlier one.
[[nodiscard]] Result<std::map<std::string, LibraryFileEntry>> library_files_list(const std::filesystem::path& root);

// Removes a hidden folder with everything in it, the database files last so
// an interrupted removal still leaves a recognisable library.
[[nodiscard]] Result<void> hidden_folder_remove(const std::filesystem::path& hidden);

// Removes every empty folder in the tree, `folder` included when it ends up
// empty; never removes a file; ignores every failure.
void empty_folders_remove(const std::filesystem::path& folder);

// True when `path` or an ancestor holds a regular file "metadata.db" (that
// name in any ASCII letter case).
[[nodiscard]] bool holds_calibre_db(const std::filesystem::path& path);

}  // namespace tarno::import
