// Where the user stopped in each book file (table `file_positions`), the
// reading state the reader's progress moves, and the day's first reading
// mark (table `reading_activity`). Positions are per file: a locator of one
// format means nothing in another. All run on the caller's connection;
// reading_status_mark alone takes the library and its writer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "sql/sql.h"
#include "store/error.h"

namespace tarno::store {
class Library;
}  // namespace tarno::store

namespace tarno::reading {

using store::Result;

struct ReaderPosition {
  std::string locator;
  std::optional<double> fraction;
  bool operator==(const ReaderPosition&) const = default;
};

enum class ReaderStatus : std::uint8_t { reading, finished };

[[nodiscard]] Result<std::optional<ReaderPosition>> file_position_read(sql::Database& db, std::int64_t file_id);
// Rows written: 0 when no such file. The fraction is clamped into [0, 1];
// NaN or infinity is stored as NULL.
[[nodiscard]] Result<int> file_position_save(sql::Database& db, std::int64_t file_id, std::string_view locator,
                                             double fraction, std::string_view updated_at);
// The book's file whose position was saved last (ties: the higher file id).
[[nodiscard]] Result<std::optional<std::int64_t>> latest_position_file_read(sql::Database& db, std::int64_t book_id);
// The reader's upsert of the book's state; with `keep_finished` a finished
// book stays finished. Rows written: 0 when no such book.
[[nodiscard]] Result<int> reader_reading_state_write(sql::Database& db, std::int64_t book_id, ReaderStatus status,
                                                     bool keep_finished, std::optional<double> progress,
                                                     std::string_view now);
// Errors: "library.read_only" before anything; "library.book_not_found".
// REQUIRES: the caller holds the library state's lock.
[[nodiscard]] Result<void> reading_status_mark(store::Library& library, std::int64_t book_id, ReaderStatus status,
                                               std::optional<double> progress);
// The day's "read" row of the book from here, made once (0 seconds, 1
// event). Rows inserted: 0 when it exists, the book does not, or the
// library predates the table.
[[nodiscard]] Result<int> reading_activity_touch(sql::Database& db, std::string_view day, std::int64_t book_id,
                                                 std::string_view updated_at);

}  // namespace tarno::reading
