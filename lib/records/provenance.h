// Where each book field's value came from: the stored source words, reading
// a book's provenance rows (tolerating rows that break the source rules) and
// forgetting one field's row. Writers call these inside their own
// transaction; nothing here opens one.
#pragma once

#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "records/book_record.h"
#include "store/error.h"
#include "sql/sql.h"

namespace tarno::records {

using store::Result;

// "file", "filename", "calibre", "export", "addon" give their source (exact
// case); every other word gives user.
[[nodiscard]] ProvenanceSource provenance_source_parse(std::string_view word);

// The book's rows in ascending field order. An "addon" row without both an
// add-on id and a time reads as user without either; user keeps its time;
// the other sources carry neither.
[[nodiscard]] Result<std::vector<ProvenanceEntry>> provenance_read(sql::Database& db, std::int64_t book_id);

// The rows of many books at once, each book's as provenance_read gives them;
// books without rows are left out.
[[nodiscard]] Result<std::unordered_map<std::int64_t, std::vector<ProvenanceEntry>>> provenance_read_many(
    sql::Database& db, const std::vector<std::int64_t>& ids);

// Deletes the book's row for `field`; no row is not an error.
[[nodiscard]] Result<void> clear_provenance_field(sql::Database& db, std::int64_t book_id, std::string_view field);

}  // namespace tarno::records
