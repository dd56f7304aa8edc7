// The JSON records the main window receives for books: the list row (one
// book of the list), and the helpers shared by the book answers (the formats
// the built-in reader opens, the status word).
#pragma once

#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "query/list_rows.h"

namespace tarno::app::books {

// "epub", "kepub", "pdf", "cbz", "fb2", "fbz", "fb2.zip", compared exactly.
[[nodiscard]] bool format_readable(std::string_view format);

// One list row, members in the order id, revision, title, authors, formats,
// readable (a present file in a reader format), size, favourite, rating,
// status, progress, addedAt, lastReadAt, cover, coverCrop, languages,
// trashedAt, kind, comicRtl, comicPages, relPath, series {id, name, index};
// absent values are left out, never null.
[[nodiscard]] nlohmann::json book_row_to_json(const ::tarno::query::BookListRow& row);
[[nodiscard]] nlohmann::json book_rows_to_json(const std::vector<::tarno::query::BookListRow>& rows);

}  // namespace tarno::app::books
