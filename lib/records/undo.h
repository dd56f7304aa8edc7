// What every undoable change of books shares: the book snapshot (all that
// such a change can alter, read in one go and compared whole), the undo
// entry with its book steps and other steps, the in-memory undo history with
// its limits, and the frame that every undoable change runs in:
//
//   undoable_change: read-only? -> dedup ids -> BEGIN -> snapshots before
//        -> body(db, ids) -> snapshots after -> changed books -> COMMIT
//        -> mark archive stale -> undo_record
//   any failure between BEGIN and COMMIT: ROLLBACK, nothing recorded.
//
// The history lives as long as the open library and is never written out.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "records/book_record.h"
#include "store/error.h"
#include "store/library.h"
#include "sql/sql.h"

namespace tarno::records {

using book::BookMeta;
using store::Library;
using store::Result;

struct FilePositionRow {
  std::int64_t file_id = 0;
  std::string locator;
  std::optional<double> fraction;
  std::string updated_at;
  bool operator==(const FilePositionRow&) const = default;
};

struct BookSnapshot {
  BookMeta meta;
  std::optional<std::string> cover;
  std::optional<std::string> cover_fit;
  std::optional<std::string> trashed_at;
  std::map<std::string, ProvenanceEntry> provenance;  // by field
  std::vector<std::int64_t> collections;              // ascending
  std::optional<ReadingState> reading;
  std::vector<FilePositionRow> positions;  // ascending file id
};
// Every field equal; a NaN number never equals anything.
[[nodiscard]] bool operator==(const BookSnapshot& a, const BookSnapshot& b);

enum class BookChangeKind : std::uint8_t { changed, trashed, restored, removed };

// One book an operation changed, with its revision after the change.
struct ChangedBook {
  std::int64_t book_id = 0;
  std::int64_t revision = 0;
  BookChangeKind kind = BookChangeKind::changed;
  bool operator==(const ChangedBook&) const = default;
};
using BookChange = ChangedBook;
inline constexpr std::int64_t kRemovedRevision = INT64_MAX;

struct BookStep {
  std::int64_t book_id = 0;
  BookSnapshot before;
  BookSnapshot after;
};

// The changes that book snapshots cannot express. Records that other parts
// of the library own (collections, deleted books, removed files,
// annotations, reading activity) are kept as the rows they captured.
namespace undo_step {
struct CollectionChanged {
  std::int64_t collection_id = 0;
  std::optional<nlohmann::json> before, after;
};
struct TagRename {
  std::int64_t tag_id = 0;
  std::string name_before, name_after;
};
struct PersonOrSeriesRename {
  std::int64_t id = 0;
  std::optional<std::string> sort_before, sort_after;
  std::string name_before, name_after;
};
struct AuthorRename : PersonOrSeriesRename {};
struct SeriesRename : PersonOrSeriesRename {};
using BookPair = std::pair<std::int64_t, std::int64_t>;
struct NotDuplicatesAdded {
  std::vector<BookPair> pairs;
};
struct NotDuplicatesRemoved {
  std::vector<BookPair> pairs;
};
struct BookDeleted {
  std::int64_t book_id = 0;
  nlohmann::json record;
};
struct FileRemoved {
  std::int64_t book_id = 0;
  std::int64_t file_id = 0;
  std::optional<std::string> trash_name;
  nlohmann::json record;
};
struct FileMoved {
  std::int64_t file_id = 0;
  std::int64_t from_book = 0;
  std::int64_t to_book = 0;
};
struct AuthorNameRow {
  std::int64_t author_id = 0;
  std::string name, name_key;
  std::optional<std::string> language;
};
struct AuthorNamesAdded {
  std::vector<AuthorNameRow> rows;
  std::vector<std::int64_t> book_ids;
};
struct AuthorNamesRemoved {
  std::vector<AuthorNameRow> rows;
  std::vector<std::int64_t> book_ids;
};
struct AnnotationChange {
  std::int64_t annotation_id = 0;
  std::int64_t book_id = 0;
  std::optional<nlohmann::json> before, after;
};
struct AnnotationsChanged {
  std::vector<AnnotationChange> changes;
};
struct ActivityChanged {
  std::vector<nlohmann::json> rows;  // each with its key and before/after values
};
}  // namespace undo_step

// Alternatives in tag order 0..12.
using UndoStep =
    std::variant<undo_step::CollectionChanged, undo_step::TagRename, undo_step::AuthorRename, undo_step::SeriesRename,
                 undo_step::NotDuplicatesAdded, undo_step::NotDuplicatesRemoved, undo_step::BookDeleted,
                 undo_step::FileRemoved, undo_step::FileMoved, undo_step::AuthorNamesAdded,
                 undo_step::AuthorNamesRemoved, undo_step::AnnotationsChanged, undo_step::ActivityChanged>;

// The kind of command an entry undoes; numbering is fixed.
enum class UndoAction : std::uint8_t {
  edit = 0,
  cover,
  trash,
  restore,
  tag_rename,
  tag_merge,
  tag_delete,
  collection_add,
  collection_remove,
  collection_rename,
  collection_mark,
  collection_delete,
  not_duplicates,
  merge,
  reading_sync,
  list_import,
  book_info,
  remove_format,
  annotations,
  clippings_import,
  author_rename,
  author_merge,
  series_rename,
  series_merge,
  smart_collection_create,
  smart_collection_update,
};
[[nodiscard]] std::string_view undo_action_word(UndoAction action);

struct UndoEntry {
  std::vector<BookStep> books;
  std::vector<UndoStep> steps;
  std::uint64_t number = 0;
  UndoAction action = UndoAction::edit;
};

inline constexpr std::size_t kUndoEntriesMax = 100;
inline constexpr std::size_t kUndoChangesMax = 50000;

struct UndoHistory {
  std::deque<UndoEntry> undo;   // oldest first
  std::vector<UndoEntry> redo;  // most recent last, stored inverted
  std::uint64_t last_number = 0;
};

// Repeats removed, first occurrence kept; more than 100,000 ids:
// "library.invalid" "too many books".
[[nodiscard]] Result<std::vector<std::int64_t>> book_ids_dedup(const std::vector<std::int64_t>& ids);
// Absent when no book has the id.
[[nodiscard]] Result<std::optional<BookSnapshot>> book_snapshot_read(sql::Database& db, std::int64_t book_id);
// The snapshots of many books, one statement per table, in the order of
// `ids`: each equal to book_snapshot_read of its id (absent without a book).
[[nodiscard]] Result<std::vector<std::optional<BookSnapshot>>> book_snapshots_read(
    sql::Database& db, const std::vector<std::int64_t>& ids);
// The revisions of the books that exist, by id, in one statement.
[[nodiscard]] Result<std::unordered_map<std::int64_t, std::int64_t>> book_revisions_read(
    sql::Database& db, const std::vector<std::int64_t>& ids);
// A missing book is "library.internal".
[[nodiscard]] Result<std::int64_t> book_revision_get(sql::Database& db, std::int64_t book_id);
[[nodiscard]] std::vector<std::pair<std::int64_t, BookChangeKind>> undo_steps_book_changes(
    const std::vector<UndoStep>& steps);
// Appends and applies the size rule; returns the entry's number.
std::uint64_t undo_history_push(UndoHistory& history, UndoEntry entry);
// Nothing recorded (history untouched) when both lists are empty.
std::optional<std::uint64_t> undo_record(UndoHistory& history, UndoAction action, std::vector<BookStep> books,
                                         std::vector<UndoStep> steps);

// Empties the undo and the redo list of the library's history; the last
// number is kept, so a number is never given twice. Never fails.
void undo_history_clear(Library& library);

// Trashed when the before snapshot was live and the after one is not,
// restored in the opposite case, changed otherwise.
[[nodiscard]] BookChangeKind book_change_kind(const BookSnapshot& before, const BookSnapshot& after);

struct UndoableOutcome {
  std::optional<std::uint64_t> command;
  std::vector<ChangedBook> changed;
};

// The command's own work inside the open transaction: gets the ids of the
// books that exist, returns its other steps.
using UndoableBody =
    std::function<Result<std::vector<UndoStep>>(sql::Database& db, const std::vector<std::int64_t>& ids)>;

// Runs `body` in the frame drawn at the top of this header. A non-empty id
// list of which no book exists fails with "library.book_not_found".
[[nodiscard]] Result<UndoableOutcome> undoable_change(Library& library, UndoHistory& history, UndoAction action,
                                                      const std::vector<std::int64_t>& ids, const UndoableBody& body);

// For a change of many books (kBulkChangeBooks or more): raises the
// connection's page cache to kBulkChangeCacheKib while it lives, so that
// the pages of one large transaction stay in memory instead of being spilled
// to the log and read back; the earlier size comes back at the end. A
// failure to read or set the size leaves the cache as it was.
inline constexpr std::size_t kBulkChangeBooks = 1000;
inline constexpr std::int64_t kBulkChangeCacheKib = 256 * 1024;
class BulkChangeCache {
 public:
  BulkChangeCache(sql::Database& db, std::size_t books);
  ~BulkChangeCache();
  BulkChangeCache(const BulkChangeCache&) = delete;
  BulkChangeCache& operator=(const BulkChangeCache&) = delete;

 private:
  sql::Database* db_ = nullptr;
  std::int64_t previous_ = 0;
};

// Begins a transaction on the writer, runs `work`, commits; on failure rolls
// back (when a transaction is open) and returns the error.
[[nodiscard]] Result<void> run_in_transaction(sql::Database& db, const std::function<Result<void>()>& work);

}  // namespace tarno::records
