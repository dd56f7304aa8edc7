// Removing one file of a book as an undoable change (action remove_format).
// The caller has already moved the file into the hidden folder's `trash`
// folder; this deletes the row and records everything needed to put the row,
// its dependent rows, the converted files' links and the file itself back.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "store/library.h"
#include "records/undo.h"

namespace tarno::edit {

using records::UndoableOutcome;
using records::UndoHistory;
using store::Library;
using store::Result;

struct FileRemoval {
  std::int64_t file_id = 0;
  std::int64_t book_id = 0;
  std::string path;                       // stored relative path
  std::optional<std::string> trash_name;  // absent when nothing was on disk
};

// "<file id>-<16 lower-case hex digits>": a fresh name in the trash folder.
[[nodiscard]] std::string trash_name_new(std::int64_t file_id);

// The book's title; none when no such book exists.
[[nodiscard]] Result<std::optional<std::string>> book_title_get(sql::Database& db, std::int64_t book_id);

// Deletes the file row (cascades drop its positions, bookmarks, digests and
// rename job, and unlink converted files), raises the book's revision, and
// records one FileRemoved step whose record is
//   {"title", "path", "derived": [ids], "tables": [{"table", "column",
//    "columns", "rows"}]} for files, file_positions, bookmarks, chapter_digests.
// Failures: "library.read_only"; database errors (rolled back, nothing recorded).
[[nodiscard]] Result<UndoableOutcome> book_file_remove(Library& library, UndoHistory& history,
                                                       const FileRemoval& removal);

// The whole removal of one format file: the row looked up ("library.
// book_not_found" when none), a book's only original file refused
// ("library.invalid" "sole original file"), the stored path checked to stay
// in the library, the file moved into the trash folder, then
// book_file_remove; a failure there moves the file back. Afterwards the
// emptied folders of the old place are pruned and the trash folder cleaned.
// REQUIRES: the caller holds the library state's lock and the job gate.
[[nodiscard]] Result<UndoableOutcome> format_file_remove(Library& library, UndoHistory& history, std::int64_t file_id);

}  // namespace tarno::edit
