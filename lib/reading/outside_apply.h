// Taking reading progress from e-readers and reading services into the
// library: per book the merge rules against the library's state, one change
// chosen among the sources (forward first; back only where the user accepted
// it), written with the day of the reading marked, all in one transaction
// recorded as one undo entry "reading_sync".
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "base/time.h"
#include "reading/merge.h"
#include "records/undo.h"
#include "store/error.h"

namespace tarno::store {
class Library;
}  // namespace tarno::store

namespace tarno::reading {

using store::Result;

inline constexpr std::size_t kMaxOutsideRecords = 100'000;

struct ReadingSource {
  ReadingOrigin origin;                  // device or service
  std::vector<OutsideReading> records;   // at most 100,000
  std::vector<std::int64_t> back_books;  // books where going back was accepted
};

// Errors: "library.invalid" "too many books"; "library.read_only";
// "library.book_not_found" for a book gone between the checks; converted
// SQLite failures (rolled back). REQUIRES: the caller holds the state's lock.
[[nodiscard]] Result<records::UndoableOutcome> reading_progress_apply(store::Library& library,
                                                                      const std::vector<ReadingSource>& sources,
                                                                      base::SystemTime now);

// Marks the day of the state's reading in the activity; appends an undo
// step row when the row changed. Set-aside states and states without a
// reading moment mark nothing.
[[nodiscard]] Result<void> reading_activity_mark(sql::Database& db, std::int64_t book_id, const ReadingState& state,
                                                 std::string_view now, std::vector<nlohmann::json>& step_rows);

}  // namespace tarno::reading
