// Merging 2 to 10 books into the first of them: per-field picks, fixed rules
// for tags, languages, identifiers, rating, favourite, reading state and
// collections, converted files that would duplicate one another dropped,
// the other books' files moved over and the other books removed, all in one
// transaction with one "merge" undo entry that can bring every book back.
//
//   auto outcome = book_merge(library, history, {7, 12}, BookMergePick{.title = 1});
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include <nlohmann/json.hpp>

#include "records/book_record.h"
#include "store/error.h"
#include "store/library.h"
#include "records/undo.h"
#include "sql/sql.h"

namespace tarno::query {

using book::BookMeta;
using records::BookSnapshot;
using records::ReadingState;
using records::UndoableOutcome;
using records::UndoHistory;
using store::FallbackNames;
using store::Library;
using store::LibraryNames;
using store::Result;

inline constexpr std::size_t kMergeMinBooks = 2;
inline constexpr std::size_t kMergeMaxBooks = 10;

// Each field names the position in the merge's ids of the book that gives it.
struct BookMergePick {
  std::uint32_t title = 0;
  std::uint32_t authors = 0;
  std::uint32_t series = 0;
  std::uint32_t publisher = 0;
  std::uint32_t published = 0;
  std::uint32_t isbn = 0;
  std::uint32_t description = 0;
  std::uint32_t cover = 0;  // 0 keeps the kept book's cover
};

// One converted file of the merged books.
struct DerivedFileRow {
  std::string format;
  std::size_t position = 0;      // of its book in the ids
  bool from_plain_epub = false;  // converted from an EPUB that is not itself converted
  std::string path;
  std::string sha256;
  std::int64_t file_id = 0;
  std::int64_t size = 0;
  std::int64_t mtime_ms = 0;
};

struct MergeCover {
  bool keep = true;  // false: set the stored name and fit below
  std::optional<std::string> cover;
  std::optional<std::string> fit;
  // The cover file this merge wrote itself; removed again when the merge fails.
  std::optional<std::filesystem::path> written;
};

// A picture read for the kept book before the library state's lock is taken.
struct MergeCoverImage {
  std::string bytes;
  std::string media_type;  // told by the bytes' signature
};

struct MergeContext {
  std::vector<BookMeta> metas;  // in id order; the first is the kept book's
  BookMeta merged;
  bool keep_in_order = false;
  std::optional<FallbackNames> names;
  MergeCover cover;
  std::optional<ReadingState> reading;
  std::vector<BookSnapshot> snapshots;  // in id order
  std::vector<std::int64_t> collections;
  std::vector<DerivedFileRow> dropped;
  std::vector<std::int64_t> ids;
};

// Where the files of dropped conversions wait so that undo can bring them
// back: the library's trash folder, under the names the undo steps record.
[[nodiscard]] std::filesystem::path merge_trash_folder(const Library& library);

[[nodiscard]] bool books_same_kind(const std::vector<BookSnapshot>& snapshots);

// The merged metadata from the picks (title .. description).
[[nodiscard]] BookMeta merged_meta_build(const std::vector<BookMeta>& metas, const BookMergePick& pick);

// The highest reading state: status rank, then progress; a tie goes to the later book.
[[nodiscard]] std::optional<ReadingState> merged_reading_state_pick(const std::vector<BookSnapshot>& snapshots);

// Converted files that would repeat a format after the merge, in sort order.
[[nodiscard]] Result<std::vector<DerivedFileRow>> derived_files_to_drop(sql::Database& db,
                                                                        const std::vector<std::int64_t>& ids);

// Captures every row that goes with the book, redirects the references that
// outlive it to `kept`, deletes it. The result is the undo record.
[[nodiscard]] Result<nlohmann::json> book_remove_for_merge(sql::Database& db, std::int64_t removed, std::int64_t kept);

// The transaction. Errors: library.read_only; library.book_not_found;
// converted SQLite failures (rolled back, nothing recorded).
[[nodiscard]] Result<UndoableOutcome> book_merge_write(Library& library, UndoHistory& history,
                                                       const MergeContext& context);

// The picture that a cover pick naming a book without a stored cover gives:
// the stored cover file of that book's cover key, else the cover inside its
// first file with that key. Reads through a pooled reader connection, so it
// runs before the library state's lock is taken. Never fails: any problem
// (no such book, no picture, an unknown signature) prepares nothing.
[[nodiscard]] std::optional<MergeCoverImage> merge_cover_image_prepare(Library& library,
                                                                       const std::vector<std::int64_t>& ids,
                                                                       const BookMergePick& pick);

// The whole merge: checks, converted files set aside, the transaction, then
// the set-aside files moved to the trash (success) or put back (failure).
// A `prepared` picture is written as a new cover file when the cover pick's
// book has no stored cover; a picture the cover decoder refuses leaves the
// cover unchanged instead of failing the merge.
// Errors in check order: library.read_only; library.invalid "merge takes 2
// to 10 different books", "pick out of range"; library.book_not_found;
// library.invalid "a book in the Trash", "cannot merge books and comics";
// then the errors of setting files aside, the setting read and the write.
[[nodiscard]] Result<UndoableOutcome> book_merge(Library& library, UndoHistory& history,
                                                 const std::vector<std::int64_t>& ids, const BookMergePick& pick,
                                                 const std::optional<MergeCoverImage>& prepared = std::nullopt);

// Both names cleaned as file names; none when either cleans to nothing.
[[nodiscard]] std::optional<LibraryNames> fallback_names_clean(std::string_view unknown_author,
                                                               std::string_view untitled);

}  // namespace tarno::query
