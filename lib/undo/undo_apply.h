// Applying one undo entry (undo, or redo through an inverted entry) in one
// write transaction, but only when nothing the entry touched has changed
// since: otherwise nothing changes and the outcome names what conflicts or
// what is gone. The book check: every part of a book that the entry changed
// must still hold the value the entry left it with; parts the entry did not
// change are never compared.
//
//   BEGIN -> order steps -> check steps -> check books (snapshots kept)
//     -> undo_step_apply (each) -> book_change_apply (each)
//     -> changed list (one per book, revisions read) -> COMMIT: applied
//   a failed check: ROLLBACK, conflict or gone; an error: ROLLBACK, error,
//   and removed files already moved back return to the trash.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "records/undo.h"

namespace tarno::undo {

using records::BookSnapshot;
using records::BookStep;
using records::ChangedBook;
using records::UndoAction;
using records::UndoEntry;
using records::UndoStep;
using store::FallbackNames;
using store::Result;

// True when each part that differs between step.before and step.after
// still equals step.after in `current`: the cover pair, the trash state
// (in or out, not the time), the reading state, the file positions, each
// metadata field on its own (people by name and role only), and the
// collections the entry added or removed the book from. The reading state
// is compared whole (last opening left out) for the reading actions and for
// an edit that kept the status; otherwise by presence and status alone.
[[nodiscard]] bool undo_book_check(UndoAction action, const BookStep& step, const BookSnapshot& current);

struct UndoOutcome {
  enum class Kind : std::uint8_t { applied, conflict, gone };
  Kind kind = Kind::applied;
  UndoAction action = UndoAction::edit;
  std::vector<ChangedBook> changed;  // applied only
  std::string name;                  // conflict and gone: what to name in the message
};

// The steps in application order: re-created books first, then collection
// changes, then the others; recorded order within each group.
[[nodiscard]] std::vector<const UndoStep*> undo_steps_ordered(const std::vector<UndoStep>& steps);

// Applies `entry` (its "before" states) on the writer connection `db`.
// Errors: converted SQLite and I/O errors and those of the writers; the
// database is then unchanged and no file stays moved.
[[nodiscard]] Result<UndoOutcome> undo_entry_apply(sql::Database& db, const std::filesystem::path& root,
                                                   const UndoEntry& entry, bool keep_in_order,
                                                   const std::optional<FallbackNames>& fallbacks);

}  // namespace tarno::undo
