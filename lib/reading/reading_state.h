// Writing a book's reading state with its origin (here, a device or a
// service) kept, in the exact form (started_at as given) or the derived one
// (a reading's start worked out from the stored row), on libraries with and
// without the started_at column; the read of a live book's state; and the
// undoable setting of given states on a list of books.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "records/book_record.h"
#include "records/undo.h"
#include "sql/sql.h"
#include "store/error.h"

namespace tarno::store {
class Library;
}  // namespace tarno::store

namespace tarno::reading {

using records::ReadingState;
using store::Result;

inline constexpr std::size_t kMaxStateEntries = 100'000;

// None deletes the book's row. Errors: converted SQLite failures (a status
// the table's check predates, a table without the newer columns).
[[nodiscard]] Result<void> reading_state_write(sql::Database& db, std::int64_t book_id,
                                               const std::optional<ReadingState>& state, bool exact);

struct BookGone {};
using LiveReadingState = std::variant<BookGone, std::optional<ReadingState>>;
// Gone for an unknown or trashed book; otherwise its state or none.
[[nodiscard]] Result<LiveReadingState> live_book_reading_state_read(sql::Database& db, std::int64_t book_id);

// Puts each target (none or unread: no state) on its book exactly, as one
// undo entry "edit"; unknown and trashed books are skipped; a later entry of
// a book replaces an earlier one. Errors: "library.invalid" ("too many
// books", "invalid reading timestamp"), "library.read_only", converted SQLite
// failures (rolled back). REQUIRES: the caller holds the library state's lock.
[[nodiscard]] Result<records::UndoableOutcome> reading_status_set_undoable(
    store::Library& library, const std::vector<std::pair<std::int64_t, std::optional<ReadingState>>>& entries);

}  // namespace tarno::reading
