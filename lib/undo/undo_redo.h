// Undo and redo of library changes: turning an entry round (the entry that,
// applied, redoes what the given entry undid, and the other way round;
// entries that bring back a deleted book or a removed file have none), and
// the two operations that move entries between the undo history and the
// redo list of the open library:
//
//   history --library_undo--> redo list --library_redo--> history (new id)
//   conflict or gone: the entry leaves its list; an error: it stays.
#pragma once

#include <cstdint>
#include <optional>

#include "store/library.h"
#include "records/undo.h"
#include "undo/undo_apply.h"

namespace tarno::undo {

using records::UndoEntry;
using store::Library;
using store::Result;

// Book steps swap before and after; each other step becomes its opposite.
// Keeps the action and the number. None when a step is a BookDeleted or a
// FileRemoved. Reading-activity rows swap their "before" and "after" members.
[[nodiscard]] std::optional<UndoEntry> undo_entry_invert(const UndoEntry& entry);
// The same, taking the entry's snapshots over instead of copying them.
[[nodiscard]] std::optional<UndoEntry> undo_entry_invert(UndoEntry&& entry);

struct UndoRun {
  std::optional<UndoOutcome> outcome;  // none: no entry matched ("nothing")
  // After applied: the number of the newest entry of the other list (the redo
  // list after an undo, the history after a redo); none when it is empty.
  std::optional<std::uint64_t> newest_other;
};

// Undoes the history's entry `number` (the newest when none). After applied
// the archive is marked stale and the inverse goes on the redo list with the
// same number (no inverse: the redo list is emptied). After every outcome
// the trash folder keeps only files an entry still refers to.
// Errors: "library.read_only", the keep_in_order read, undo_entry_apply's.
// REQUIRES: the caller holds the library state's lock.
[[nodiscard]] Result<UndoRun> library_undo(Library& library, std::optional<std::uint64_t> number);

// Redoes the redo list's entry `number` (the newest when none). After
// applied the inverse joins the history under a new number, within the
// history's limits; the redo list stays. Errors as for library_undo.
[[nodiscard]] Result<UndoRun> library_redo(Library& library, std::optional<std::uint64_t> number);

}  // namespace tarno::undo
