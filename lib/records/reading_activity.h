// Reading and listening time per day, book, kind and origin (table
// `reading_activity`), and the book of a file row.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "store/error.h"
#include "sql/sql.h"

namespace tarno::store {
class Library;
}  // namespace tarno::store

namespace tarno::records {

using store::Result;

using store::Library;

// Adds `seconds` and one event to the day's row (0 rows when the book or the
// table does not exist). Origin and narrator are cleaned display texts.
[[nodiscard]] Result<int> reading_activity_record(sql::Database& db, std::string_view day, std::int64_t book_id,
                                                  std::string_view kind, std::string_view origin, std::uint32_t seconds,
                                                  std::optional<std::string_view> narrator, std::string_view now);
// This application's reading time. Errors: "library.read_only",
// "library.invalid" ("invalid activity day" / "invalid activity kind"),
// "library.book_not_found".
[[nodiscard]] Result<void> reading_activity_log(Library& library, std::int64_t book_id, std::string_view day,
                                                std::string_view kind, std::uint32_t seconds,
                                                std::optional<std::string_view> narrator);
// The file's book id, or nothing when no such file exists.
[[nodiscard]] Result<std::optional<std::int64_t>> book_id_of_file(sql::Database& db, std::int64_t file_id);

}  // namespace tarno::records
