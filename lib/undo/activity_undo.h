// Reading-activity rows as undo sees them: one row of `reading_activity`
// read and written by its key (day, book, kind, origin), and the rule that
// puts a row back when a reading-activity undo step runs: exactly when the
// row is still as the recorded action left it, otherwise by shifting its
// seconds and events by the recorded difference, so time read since stays.
//
//   auto change = reading_activity_change_from_step_row(row_json);
//   if (change) auto done = reading_activity_change_apply(db, *change);
//
// Everything runs inside the caller's write transaction; nothing retries.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "store/error.h"
#include "sql/sql.h"

namespace tarno::undo {

using store::Result;

struct ReadingActivityRow {
  std::string day;  // YYYY-MM-DD
  std::int64_t book_id = 0;
  std::string kind;    // "read" or "listen"
  std::string origin;  // "here" for this application
  std::int64_t seconds = 0;
  std::int64_t events = 0;
  std::optional<std::string> narrator;
  std::string updated_at;
  bool operator==(const ReadingActivityRow&) const = default;
};

struct ReadingActivityChange {
  std::string day;
  std::int64_t book_id = 0;
  std::string kind;
  std::string origin;
  std::optional<ReadingActivityRow> target;  // what applying restores; none: no row
  std::optional<ReadingActivityRow> left;    // what the recorded action left; none: no row
};

// The origin as keys use it: a cleaned display text, "here" when nothing is left.
[[nodiscard]] std::string reading_activity_origin_key(std::string_view origin);

// None when the row or the table (older libraries) does not exist.
[[nodiscard]] Result<std::optional<ReadingActivityRow>> reading_activity_row_get(
    sql::Database& db, std::string_view day, std::int64_t book_id, std::string_view kind, std::string_view origin);

// With a row: upserts its seconds, events, narrator and updated_at under the
// given key (the row's own key members are not used); nothing is written for
// a book that does not exist. Without one: deletes the key's row. A library
// without the table is left alone.
[[nodiscard]] Result<void> reading_activity_row_put(sql::Database& db, std::string_view day, std::int64_t book_id,
                                                    std::string_view kind, std::string_view origin,
                                                    const std::optional<ReadingActivityRow>& row);

// current == left: write target exactly (or delete). Current gone: nothing.
// Otherwise shift current by (target - left), each of seconds and events
// floored at 0; both 0 deletes the row.
[[nodiscard]] Result<void> reading_activity_change_apply(sql::Database& db, const ReadingActivityChange& change);

// The JSON form kept in an undo entry's activity step, one object per row:
//   {"day", "book_id", "kind", "origin", "before": row|null, "after": row|null}
// with row = {"seconds", "events", "narrator", "updated_at"}. "before" is the
// row before the recorded action, "after" the row it left; inverting an
// entry swaps the two.
[[nodiscard]] nlohmann::json reading_activity_step_row(std::string_view day, std::int64_t book_id,
                                                       std::string_view kind, std::string_view origin,
                                                       const std::optional<ReadingActivityRow>& before,
                                                       const std::optional<ReadingActivityRow>& after);

// Reads that form for undoing: target = "before", left = "after". A value
// of the wrong shape is "library.internal".
[[nodiscard]] Result<ReadingActivityChange> reading_activity_change_from_step_row(const nlohmann::json& row);

}  // namespace tarno::undo
