// The writers for a new book's metadata (the record itself is book::BookMeta): of its links (people, series, tags,
// languages, identifiers), its original edition, its provenance rows and its file rows. Names find their rows by the
// same name key as edits do, so "Leo Tolstoy" and "LEO TOLSTOY" share a row.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "book/book_meta.h"
#include "store/error.h"
#include "sql/sql.h"

namespace tarno::records {

using book::BookIdentifier;
using book::BookKind;
using book::BookMeta;
using book::BookOriginal;
using book::BookPerson;
using book::BookSeriesRef;
using store::Result;

// The duplicate-detection key from the title and the names of the authors.
[[nodiscard]] std::optional<std::string> match_key_for_book(const BookMeta& meta);
// Writes the new book's links (INSERT OR IGNORE throughout).
[[nodiscard]] Result<void> book_names_write(sql::Database& db, std::int64_t book_id, const BookMeta& meta);
[[nodiscard]] Result<void> book_original_set(sql::Database& db, std::int64_t book_id, const BookMeta& meta);
// Upserts provenance(book_id, field, source).
[[nodiscard]] Result<void> record_provenance(sql::Database& db, std::int64_t book_id, std::string_view field,
                                             std::string_view source);

struct NewFile {
  std::string format;
  std::string path;  // library-relative; refused when unsafe
  std::string sha256;
  std::int64_t size = 0;
  std::int64_t mtime_ms = 0;
  std::optional<std::string> origin_path;
  std::optional<std::string> uid;       // kept for a migrated or restored file; else a fresh one
  std::optional<std::string> added_at;  // kept when given; else now
};
// Inserts one files row (keys made here; uid and added time as given or
// fresh); the new id. Runs inside the caller's transaction.
[[nodiscard]] Result<std::int64_t> file_row_insert(sql::Database& db, std::int64_t book_id, const NewFile& file);

}  // namespace tarno::records
