// Deciding whether an undo entry's book change can still be applied: every
// part of the book that the entry changed must still hold the value the
// entry left it with; parts the entry did not change are never compared.
#pragma once

#include "library/undo.h"

namespace tarno::library {

// True when each part that differs between step.before and step.after
// still equals step.after in `current`: the cover pair, the trash state
// (in or out, not the time), the reading state, the file positions, each
// metadata field on its own (people by name and role only), and the
// collections the entry added or removed the book from. The reading state
// is compared whole (last opening left out) for the reading actions and for
// an edit that kept the status; otherwise by presence and status alone.
[[nodiscard]] bool undo_book_check(UndoAction action, const BookStep& step, const BookSnapshot& current);

}  // namespace tarno::library
