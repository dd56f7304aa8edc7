// The part of a catalogue rebuild that brings back what the library's
// metadata archive remembers: which found file an archived book owned, the
// archived book itself (uid, dates, metadata, cover, position, provenance,
// reading state), each archived file's position and bookmarks, and at the
// end the archive's library uid, collections and authors' other names.
// Everything runs inside the rebuild's transaction; nothing here opens one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

#include "archive/archive.h"
#include "records/book_meta.h"
#include "store/error.h"
#include "sql/sql.h"

namespace tarno::import {

using book::BookMeta;
using store::Result;

// The archive's own copy of a book's metadata as the store's record.
[[nodiscard]] BookMeta book_meta_from_archive(const archive::BookMeta& meta);

// Where the archive lists a file: its book and the file's place in that book.
struct ArchivedFileRef {
  const archive::ExportBook* book = nullptr;
  const archive::ExportFile* file = nullptr;
};

// Archived file path -> its book and file; the first listing of a path wins.
// Paths that fail the stored-path check are left out.
// REQUIRES: `archive` outlives the index.
class ArchiveIndex {
 public:
  explicit ArchiveIndex(const archive::Export& archive);
  [[nodiscard]] const ArchivedFileRef* find(std::string_view path) const;
  [[nodiscard]] std::size_t size() const { return by_path_.size(); }

 private:
  std::unordered_map<std::string, ArchivedFileRef> by_path_;
};

// Inserts the archived book with its uid, dates and metadata and restores its
// cover, custom position, provenance and reading state; the new book id.
// Errors: book_insert's ("library.invalid" "empty title"), database errors.
[[nodiscard]] Result<std::int64_t> archived_book_restore(sql::Database& db, const archive::ExportBook& book);

// The archived reading position and bookmarks of one restored file. Invalid
// bookmarks are skipped; at most 1000 are written.
[[nodiscard]] Result<void> archived_file_marks_restore(sql::Database& db, std::int64_t file_id,
                                                       const archive::ExportFile& file, const std::string& now);

// The archive's library uid, its collections (members by restored book uid)
// and the other names of authors that the rebuilt library knows.
using RestoredBooks = std::unordered_map<std::string, std::int64_t>;  // archived uid -> book id
[[nodiscard]] Result<void> archive_library_restore(sql::Database& db, const archive::Export& archive,
                                                   const RestoredBooks& restored, const std::string& now);

// Trimmed, with each run of Unicode white space made one space.
[[nodiscard]] std::string text_collapse_whitespace(std::string_view text);

inline constexpr std::size_t kMaxBookmarksPerFile = 1000;

}  // namespace tarno::import
