// Applying one book's recorded change during undo or redo as a field-wise
// merge: only the parts the recorded action changed (where the state to go
// back to and the state the action left differ) are set back; every other
// part keeps its present value, so later changes to other fields survive.
//
//   book_change_apply(db, BookStep{id, target, left}, current, keep_in_order, names);
//
// Runs inside the undo driver's write transaction; writes only what differs.
#pragma once

#include <optional>
#include <string_view>

#include "store/error.h"
#include "store/library.h"
#include "records/undo.h"
#include "records/write_meta.h"
#include "sql/sql.h"

namespace tarno::undo {

using records::BookSnapshot;
using records::BookStep;
using store::FallbackNames;
using store::Result;

// change.before is the state to go back to ("target"), change.after the
// state the recorded action left ("left"); `current` is the book as read
// before the entry's steps ran. Stages, stopping at the first failure:
// metadata (written only when the merge differs from `current`, then the
// provenance of each changed field but favourite), cover, trash state,
// collection memberships, reading state (a later opening kept), positions.
// Failures: those of write_book_meta ("library.invalid" "empty title"),
// of the provenance and reading-state writers, and converted SQLite errors.
// `links` as write_book_meta takes it: changed only when `current` is what
// the database holds for the book when this runs.
[[nodiscard]] Result<void> book_change_apply(sql::Database& db, const BookStep& change, const BookSnapshot& current,
                                             bool keep_in_order, const std::optional<FallbackNames>& fallbacks,
                                             records::LinkWrite links = records::LinkWrite::all);

// Writes target's provenance row of `field` for the book, or removes the
// book's row for it when target has none.
[[nodiscard]] Result<void> provenance_field_restore(sql::Database& db, const BookStep& change, std::string_view field);

}  // namespace tarno::undo
