// Name keys and the small reads behind renames and merges of names: the key
// that decides when two spellings are one author, series or tag
// (name_fold: NFC and per-character full lower case, nothing else), the
// check of a merge's id list, a series' name, and the books linked to series
// or authors. Reads take the writer connection of the calling operation.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/error.h"
#include "sql/sql.h"

namespace tarno::records {

using store::Result;

// NFC, then each character by its full lower-case mapping (capital sigma
// always to the medial form). No trimming or other folding.
[[nodiscard]] std::string name_fold(std::string_view text);

// Trims Unicode white space at both ends and composes to NFC.
[[nodiscard]] std::string trim_nfc(std::string_view text);

// Sorted, de-duplicated copy; more than 10,000 ids: "library.invalid"
// "too many names".
[[nodiscard]] Result<std::vector<std::int64_t>> name_ids_normalise(const std::vector<std::int64_t>& ids);

struct NameAndSort {
  std::string name;
  std::optional<std::string> sort;
};

// "library.invalid" "no such series" when no row has the id.
[[nodiscard]] Result<NameAndSort> series_name_read(sql::Database& db, std::int64_t series_id);

// Distinct ids of the books linked to any of the series / authors, ascending;
// trashed books and every role included. Empty input: empty, no query.
[[nodiscard]] Result<std::vector<std::int64_t>> series_book_ids_read(sql::Database& db,
                                                                     const std::vector<std::int64_t>& ids);
[[nodiscard]] Result<std::vector<std::int64_t>> author_book_ids_read(sql::Database& db,
                                                                     const std::vector<std::int64_t>& ids);

// The ids as one compact JSON array text ("[1,2,3]"): ids in the given order,
// repeats kept. Also offered by query/query_rows.h.
[[nodiscard]] std::string ids_json(const std::vector<std::int64_t>& ids);

}  // namespace tarno::records
