// The metadata edit transaction: one MetaEdit applied to a set of books in
// one write transaction, with provenance for every changed field, rename
// queueing in a kept-in-order library, an optional reading status, and one
// undo entry for the whole call. A book the edit leaves as it was is not
// written.
//
//   check edit -> keep_in_order -> [undoable frame: BEGIN, snapshots,
//   per book: read meta -> apply -> write_book_meta + provenance -> status,
//   snapshots, COMMIT] -> undo entry
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "store/error.h"
#include "store/library.h"
#include "edit/meta_edit.h"
#include "records/person_names.h"
#include "records/undo.h"
#include "sql/sql.h"

namespace tarno::edit {

using book::ReadingStatus;
using records::ChangedBook;
using records::ProvenanceMaker;
using records::UndoAction;
using records::UndoHistory;
using store::Library;
using store::Result;

struct EditOutcome {
  std::optional<std::uint64_t> command;  // absent when nothing changed
  std::vector<ChangedBook> changed;      // in the order of the edited ids
};

// REQUIRES: the caller holds the library state's lock. Ids may repeat and
// may name missing books; none existing is "library.book_not_found". A
// failure rolls every book back and records nothing.
[[nodiscard]] Result<EditOutcome> edit_book(Library& library, UndoHistory& history, UndoAction action,
                                            const std::vector<std::int64_t>& ids, const MetaEdit& edit,
                                            const ProvenanceMaker& provenance);

// edit_book with every changed field recorded as the user's, at one time.
[[nodiscard]] Result<EditOutcome> edit_book_as_user(Library& library, UndoHistory& history, UndoAction action,
                                                    const std::vector<std::int64_t>& ids, const MetaEdit& edit);

// Sets the book's reading status by the rules of the edit; true when
// something was written (the caller raises the revision).
[[nodiscard]] Result<bool> apply_reading_status(sql::Database& db, std::int64_t book_id, ReadingStatus status);

}  // namespace tarno::edit
