// Pointing a book at another cover image, or at none, as one undoable change
// (action cover) that keeps the provenance of the "cover" field with it. The
// image itself is written beforehand (book_cover_file_write).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "store/library.h"
#include "records/undo.h"

namespace tarno::edit {

using records::UndoableOutcome;
using records::UndoHistory;
using store::Library;
using store::Result;

// Sets `cover` (a cover key, or none to clear) and resets cover_fit; the row
// is written only when the cover differs or a fit hint is set. A cover that
// changed is recorded as the user's; clearing deletes the field's provenance.
// An unknown book is no error: an empty outcome. After a commit the covers
// that nothing refers to are swept. Failures: "library.read_only",
// "library.invalid" "bad cover key", database errors (rolled back, no sweep).
[[nodiscard]] Result<UndoableOutcome> book_cover_set(Library& library, UndoHistory& history, std::int64_t book_id,
                                                     const std::optional<std::string>& cover);

// Sets (crop) or clears the crop hint of a book that has a cover of its own,
// as one undoable change (action cover); a book without own cover, or
// already so, changes nothing. Failures: "library.read_only",
// "library.book_not_found", database errors (rolled back).
[[nodiscard]] Result<UndoableOutcome> book_cover_fit(Library& library, UndoHistory& history, std::int64_t book_id,
                                                     bool crop);

}  // namespace tarno::edit
