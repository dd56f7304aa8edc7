// Turning an undo entry round: the entry that, applied, redoes what the
// given entry undid (and the other way round). Entries that bring back a
// deleted book or a removed file have no inverse.
#pragma once

#include <optional>

#include "library/undo.h"

namespace tarno::library {

// Book steps swap before and after; each other step becomes its opposite.
// Keeps the action and the number. None when a step is a BookDeleted or a
// FileRemoved. Reading-activity rows swap their "before" and "after" members.
[[nodiscard]] std::optional<UndoEntry> undo_entry_invert(const UndoEntry& entry);

}  // namespace tarno::library
