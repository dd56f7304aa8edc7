// The volumes of a comic series and the opening of one of them: the live
// comics of a series in reading order, and the reading state a volume opened
// from its series gets ("reading" now, a finished one stays finished).
//
//   auto ids = comic_series_volume_ids_read(db, series_id, 500);
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sql/sql.h"
#include "store/error.h"

namespace tarno::reading {

// At most `limit` live comics of the series: by index (none last), title, id.
// Errors: converted SQLite failures.
[[nodiscard]] store::Result<std::vector<std::int64_t>> comic_series_volume_ids_read(sql::Database& db,
                                                                                    std::int64_t series_id,
                                                                                    std::int64_t limit);

// Marks the book opened here at `at` (a stored timestamp): status "reading"
// unless it or `finished` says finished, the start kept when there was one.
// Errors: "library.book_not_found" when no such book; converted SQLite failures.
[[nodiscard]] store::Result<void> comic_volume_opening_record(sql::Database& db, std::int64_t book_id, bool finished,
                                                              const std::string& at);

}  // namespace tarno::reading
