// Creating one new book inside the caller's transaction: the cleaned `books`
// row, its place in the custom order (sort_pos, halfway between its title
// neighbours), its names, its original edition and one provenance row per
// filled field. Opens, commits and rolls back nothing itself.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records/book_meta.h"
#include "store/error.h"
#include "sql/sql.h"

namespace tarno::records {

using book::BookMeta;
using store::Result;

struct FieldSource {
  std::string field;   // "title", "authors", ...
  std::string source;  // "file", "filename", "calibre", "export", "user", "addon"
};

struct NewBookExtras {
  std::optional<std::string> uid;
  std::optional<std::string> added_at;
  std::optional<std::string> modified_at;
  std::optional<std::string> trashed_at;
  std::optional<std::int64_t> comic_pages;
  std::optional<bool> comic_rtl;
};

// Trimmed (Unicode white space), NFC; nothing when absent or empty.
[[nodiscard]] std::optional<std::string> clean_optional_text(const std::optional<std::string>& text);
// The fields `meta` fills, in the store's field order.
[[nodiscard]] std::vector<std::string> book_set_fields(const BookMeta& meta);
// Gives a just-inserted book its sort_pos (schemas from version 21).
[[nodiscard]] Result<void> book_sort_pos_place(sql::Database& db, std::int64_t book_id);
// Errors: "library.invalid" "empty title" / "rating out of range"; SQLite failures.
[[nodiscard]] Result<std::int64_t> book_insert(sql::Database& db, const BookMeta& meta, std::string_view default_source,
                                               const std::vector<FieldSource>& field_sources,
                                               const NewBookExtras& extras);

}  // namespace tarno::records
