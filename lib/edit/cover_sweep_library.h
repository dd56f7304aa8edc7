// Removes the library's cover files that nothing can name any more: no book
// row (trashed books included) and no book snapshot or deleted-book record
// of the undo history or the redo list. Best effort, after a committed change.
#pragma once

#include <string>
#include <unordered_set>

#include "store/library.h"
#include "records/undo.h"

namespace tarno::edit {

using records::UndoHistory;
using store::Library;

// The cover keys the history can bring back: the before and after covers of
// every book step and the covers of deleted books, in both lists.
[[nodiscard]] std::unordered_set<std::string> undo_history_cover_keys(const UndoHistory& history);

// Walks .tarnobooks/covers/<shard>/ and removes every file named by a
// 64-digit lower-case key (any extension) that is not kept; empties shard
// folders go too. A failing read of the book covers removes nothing.
// REQUIRES: the caller holds the library; its transaction is committed.
void covers_sweep(Library& library, const UndoHistory& history);

}  // namespace tarno::edit
