// The pure rules by which reading state from outside (e-readers, reading
// services, importers) meets the library's own: per book no change, a
// change forward, or a change back (which callers apply only when the user
// accepts going back); and the choice of one record per book when several
// arrive together. Nothing here touches the database.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/time.h"
#include "records/book_record.h"

namespace tarno::reading {

using records::ReadingOrigin;
using records::ReadingState;
using records::ReadingStatus;

struct OutsideReading {
  std::int64_t book_id = 0;
  ReadingStatus status = records::reading_status::unread;
  std::optional<double> progress;  // as reported, not yet clamped
  std::optional<std::string> read_at, started_at, finished_at;
};

enum class ReadingChangeKind : std::uint8_t { ignored, older, same, forward, back };
struct ReadingChange {
  ReadingChangeKind kind = ReadingChangeKind::ignored;
  std::optional<ReadingState> state;  // forward and back only
};

// What the record does to the library's state (none: never read). `now`
// bounds the record's times: one more than a day ahead counts as absent.
[[nodiscard]] ReadingChange reading_state_update(const std::optional<ReadingState>& library,
                                                 const OutsideReading& record, const ReadingOrigin& origin,
                                                 base::SystemTime now);
// One record per book, in the order of each book's first record: the later
// read_at wins, then the higher status rank, then the greater progress.
[[nodiscard]] std::vector<OutsideReading> outside_readings_best_per_book(const std::vector<OutsideReading>& records);
// Whether a start time may be filled into a state that has none.
[[nodiscard]] bool started_at_backfill_allowed(const std::optional<ReadingState>& library,
                                               const std::string& started_at);

}  // namespace tarno::reading
