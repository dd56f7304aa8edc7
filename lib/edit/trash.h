// Moving books to the trash and back. A trashed book keeps its files, rows
// and covers; only books.trashed_at is stamped (and the revision raised), so
// a restore brings it back exactly as it was. Both directions are undoable
// changes of the selected books.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "store/error.h"
#include "store/library.h"
#include "records/undo.h"
#include "sql/sql.h"

namespace tarno::edit {

using records::UndoableOutcome;
using records::UndoHistory;
using store::Library;
using store::Result;

// Stamps (trash) or clears (restore) trashed_at of each book that is in the
// opposite state, raising its revision; others are untouched. The books move
// in one statement and the sidebar's kept counts once for the whole set.
// Runs inside the caller's transaction; on a failure the caller rolls it
// back.
[[nodiscard]] Result<void> books_trash_set(sql::Database& db, const std::vector<std::int64_t>& ids, bool trash,
                                           std::string_view now);

// The undoable trash (action trash) or restore (action restore).
[[nodiscard]] Result<UndoableOutcome> books_trash_change(Library& library, UndoHistory& history,
                                                         const std::vector<std::int64_t>& ids, bool trash);

}  // namespace tarno::edit
