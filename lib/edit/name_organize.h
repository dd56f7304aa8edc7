// Renaming a tag, an author or a series by id as the library window asks for
// it, and deleting tags from every book: the name is trimmed and composed, a
// rename onto a name another row already has (same key; for authors also a
// stored "Last, First" whose natural form has the key) becomes a merge into
// that row, a row on no book is renamed alone without an undo entry.
//
//   auto outcome = tag_rename(library, library.undo(), 4, "Science fiction");
//   if (outcome && outcome->command) ... announce outcome->changed
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "records/undo.h"
#include "store/error.h"
#include "store/library.h"

namespace tarno::edit {

using records::UndoableOutcome;
using records::UndoHistory;
using store::Library;
using store::Result;

// Errors in check order: "library.read_only"; "library.invalid" "empty tag
// name"; "no such tag"; the edit's errors (nothing changed). Undo action
// tag_rename, also when the rename merges.
[[nodiscard]] Result<UndoableOutcome> tag_rename(Library& library, UndoHistory& history, std::int64_t id,
                                                 std::string_view name);

// Every listed tag taken off every book carrying it (trashed books too); the
// tag rows stay. Errors: "library.read_only"; "too many tags"; "no such tag"
// (nothing changed); the edit's errors. Undo action tag_delete.
[[nodiscard]] Result<UndoableOutcome> tags_delete(Library& library, UndoHistory& history,
                                                  const std::vector<std::int64_t>& ids);

// Errors in check order: "library.read_only"; "empty author name"; "no such
// author"; the rename's or merge's errors. Undo action author_rename, or
// author_merge when the rename lands on another author.
[[nodiscard]] Result<UndoableOutcome> author_rename(Library& library, UndoHistory& history, std::int64_t id,
                                                    std::string_view name);

// As author_rename without the "Last, First" rule: "empty series name",
// "no such series"; series_rename or series_merge.
[[nodiscard]] Result<UndoableOutcome> series_rename(Library& library, UndoHistory& history, std::int64_t id,
                                                    std::string_view name);

}  // namespace tarno::edit
