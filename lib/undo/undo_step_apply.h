// Applying one undo step (an entry's change that book snapshots cannot
// express) to the library database, and for a removed file to the library
// folder: collections, tag/author/series names, not-duplicate pairs, books
// re-created after a merge, removed files with their rows, files moved
// between books, authors' other names, annotations and reading activity.
//
// A step always writes the state from before the recorded change ("before"
// members); redo hands in an inverted step. The caller (undo_entry_apply)
// owns the write transaction and decides beforehand whether the entry may be
// applied; a failed step leaves its statements for the caller's ROLLBACK.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "query/collections.h"
#include "store/error.h"
#include "store/stored_value.h"
#include "records/undo.h"
#include "sql/sql.h"

namespace tarno::undo {

using query::CollectionRecord;
using records::UndoStep;
namespace undo_step = records::undo_step;
using store::Result;
using store::StoredValue;

// Captured rows of one table, values in column order.
struct RowDump {
  std::string table;
  std::vector<std::string> columns;
  std::vector<std::vector<StoredValue>> rows;
};

// Rows of `table` (found by their key values) whose `column` must name the
// restored book again.
struct ColumnRestore {
  std::string table;
  std::string column;
  std::vector<std::string> key_columns;
  std::vector<std::vector<StoredValue>> keys;
};

// What a removed file's step holds, in either recorded form (a removal of a
// format, or a conversion dropped by a merge).
struct RemovedFileRecord {
  std::string path;  // library-relative, '/'-separated
  std::optional<std::string> title;
  std::vector<RowDump> dumps;
  std::vector<std::int64_t> derived;
};

struct MergedBookRecord {
  std::string title;
  std::vector<RowDump> dumps;
  std::vector<ColumnRestore> restores;
};

struct AnnotationRow {
  std::int64_t id = 0;
  std::int64_t book_id = 0;
  std::optional<std::int64_t> file_id;
  std::optional<std::string> cfi;
  std::string text_excerpt, context_before, context_after;
  std::string color;  // amber, sage, slate, rose
  std::string note, chapter;
  std::string source;  // reader, kobo, kindle, koreader, pocketbook
  std::optional<std::string> external_key;
  std::string created_at, updated_at;
  bool operator==(const AnnotationRow&) const = default;
};

// Decoders of the JSON records undo entries keep; a wrong shape is
// "library.internal" (entries are made by this program, never read from outside).
[[nodiscard]] Result<StoredValue> sql_value_from_json(const nlohmann::json& value);
[[nodiscard]] Result<RowDump> row_dump_from_json(const nlohmann::json& value);
[[nodiscard]] Result<RemovedFileRecord> removed_file_record(const undo_step::FileRemoved& step);
[[nodiscard]] Result<MergedBookRecord> merged_book_record(const undo_step::BookDeleted& step);
// Collection records in the form of collection_record_to_json.
[[nodiscard]] Result<CollectionRecord> collection_record_from_json(const nlohmann::json& value);
// The columns annotation_row_read expects, in order: "SELECT {} FROM annotations".
inline constexpr std::string_view kAnnotationColumns =
    "id, book_id, file_id, cfi, text_excerpt, context_before, context_after,\n"
    "    color, note, chapter, source, external_key, created_at, updated_at";
// The annotation in the current row of a statement selecting kAnnotationColumns.
[[nodiscard]] AnnotationRow annotation_row_read(const sql::Statement& row);
// Annotation `id`; none when there is no such row.
[[nodiscard]] Result<std::optional<AnnotationRow>> annotation_read(sql::Database& db, std::int64_t id);
// Annotation rows as {"<column>": value, ...} with the table's column names.
[[nodiscard]] nlohmann::json annotation_row_to_json(const AnnotationRow& row);
[[nodiscard]] Result<AnnotationRow> annotation_row_from_json(const nlohmann::json& value);

// Writes the step's "before" state inside the caller's open transaction.
// keep_in_order matters only to a file moved between books (both books'
// files are queued for renaming). Failures: converted SQLite errors (a
// rename onto a taken name key, a captured row that is already present);
// converted I/O errors of moving a removed file back, "library.invalid" when
// its stored path or trash name would leave its folder, "library.internal"
// for a malformed record. When the database part of a removed file's step
// fails after its file was moved back, the file goes back to the trash.
// A removed file moved back, so that the driver can return it to the trash
// when a later part of the same entry fails.
struct FileMoveBack {
  std::filesystem::path trash_copy;
  std::filesystem::path destination;
};
[[nodiscard]] Result<void> undo_step_apply(sql::Database& db, const std::filesystem::path& root, const UndoStep& step,
                                           bool keep_in_order, std::vector<FileMoveBack>* moved = nullptr);

// Moves each file back into the trash, latest first, never replacing a file
// there; failures are ignored (the copy then stays where it was put back).
void file_moves_undo(const std::vector<FileMoveBack>& moved);

}  // namespace tarno::undo
