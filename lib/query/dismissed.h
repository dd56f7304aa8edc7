// Pairs of books the user marked as not duplicates: dismissing a set of
// books (every pair of it, one undoable change), listing the sets that the
// stored pairs form, and forgetting the pairs among a set of books again.
#pragma once

#include <cstdint>
#include <vector>

#include "query/duplicates.h"
#include "store/error.h"
#include "store/library.h"
#include "records/undo.h"

namespace tarno::query {

using book::BookKind;
using records::UndoableOutcome;
using records::UndoHistory;
using store::Library;
using store::Result;

inline constexpr std::size_t kDismissMaxBooks = 500;

// Stores every pair of the distinct ids (smaller id first); pairs already
// stored and pairs naming no book are skipped. Errors: library.read_only;
// library.invalid "2 to 500 books"; converted SQLite failures (nothing kept).
[[nodiscard]] Result<UndoableOutcome> not_duplicates_dismiss(Library& library, UndoHistory& history,
                                                             const std::vector<std::int64_t>& ids);

// The connected sets of dismissed pairs of the space, smallest root first,
// at most 1000, each as a title_author group with its members.
[[nodiscard]] Result<std::vector<DuplicateGroup>> dismissed_groups_list(Library& library, BookKind kind);

// Deletes every stored pair whose two books are both among `ids`.
// Errors: library.read_only; converted SQLite failures.
[[nodiscard]] Result<void> not_duplicates_restore(Library& library, const std::vector<std::int64_t>& ids);

}  // namespace tarno::query
