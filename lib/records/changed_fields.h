// Which metadata fields an edit changed, and where each changed field's
// value came from: the field names in their fixed order, the upsert of one
// provenance row (normalised by its source; older schemas without add-on
// columns get the three-column form), and the rule that keeps the ISBN's
// provenance apart from that of the other identifiers.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "records/book_record.h"
#include "store/error.h"
#include "sql/sql.h"

namespace tarno::records {

using book::BookMeta;
using store::Result;

// Names of the fields that differ, in the order title, title_sort, subtitle,
// description, publisher, published, rating, authors, series, tags,
// languages, isbn, identifiers, original. Favourite, kind and a person's
// sort have no provenance and are not compared.
[[nodiscard]] std::vector<std::string_view> diff_book_meta(const BookMeta& edited, const BookMeta& stored);

// Upserts the book's row for entry.field. An add-on entry without both an
// id and a time is stored as a user entry without either.
[[nodiscard]] Result<void> record_provenance(sql::Database& db, std::int64_t book_id, const ProvenanceEntry& entry);

// When "identifiers" changed but "isbn" did not, and the stored identifiers
// hold an ISBN without a provenance row of its own, the ISBN keeps the
// provenance the identifiers had.
[[nodiscard]] Result<void> record_changed_provenance(sql::Database& db, std::int64_t book_id,
                                                     const std::vector<Identifier>& stored_identifiers,
                                                     const std::vector<std::string_view>& changed);

}  // namespace tarno::records
