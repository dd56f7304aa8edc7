// Rebuilding a library's catalogue from the book files found in its folder,
// in one transaction: every catalogue table emptied, one book per group of
// files sharing folder, base name and kind, one file row per found file; a
// file that the metadata archive remembers gets its archived book back, and
// the archive's collections, other author names and library uid follow.
// Either fully rebuilt or unchanged; book files are never touched.
//
//   auto counts = library_rebuild(library, scanned, archive ? &*archive : nullptr);
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "records/book_insert.h"
#include "store/error.h"
#include "import/folder_scan.h"

namespace tarno::store {
class Library;
}  // namespace tarno::store

namespace tarno::import {

using book::BookMeta;
using records::FieldSource;
using store::Result;

using store::Library;

// What could be read of one found file.
struct FileProbe {
  std::optional<std::int64_t> page_count;
  BookMeta meta;
  std::vector<FieldSource> field_sources;
  std::optional<std::string> format;  // "cbz" for a comic archive
  bool drm = false;
  bool has_cover = false;
  std::optional<bool> pdf_reflowable;
  std::optional<bool> comic_rtl;
};

struct ScannedFile {
  WalkedFile walked;
  std::string sha256;
  std::uint64_t size = 0;
  std::optional<FileProbe> probe;
};

struct RebuildCounts {
  std::int64_t files = 0;
  std::int64_t restored_books = 0;
  std::int64_t new_books = 0;
  std::int64_t collections = 0;

  bool operator==(const RebuildCounts&) const = default;
};

// `files` in the order they were found; `archive` may be null. Errors:
// "library.read_only" unless writable; book_insert's refusals ("library.invalid"
// "empty title"); database errors. The first failure rolls everything back.
[[nodiscard]] Result<RebuildCounts> library_rebuild(Library& library, const std::vector<ScannedFile>& files,
                                                    const archive::Export* archive = nullptr);

}  // namespace tarno::import
