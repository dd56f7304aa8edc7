// Reads over many books at once: the stored data of a whole list of books
// (metadata, people, series, tags, languages, identifiers, reading state) in
// seven statements however long the list, and the small reads behind the
// "what does this selection share" view (value counts, first and last ids,
// one book's contributors, the shared rating).
//
//   auto records = books_lists_bulk_read(db, {12, 5, 40});   // one per live id, input order
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "records/book_meta.h"
#include "records/book_record.h"
#include "store/error.h"
#include "query/query.h"
#include "query/query_sql.h"
#include "sql/sql.h"

namespace tarno::query {

using book::BookMeta;
using records::book_meta_equal;
using records::ContributorRole;
using records::ReadingState;
using store::Result;

// One book as handed to add-on scripts. The description is never loaded.
struct ToolBookRecord {
  std::int64_t id = 0;
  std::string added_at;
  BookMeta meta;
  std::optional<ReadingState> reading;

  bool operator==(const ToolBookRecord& other) const {
    return id == other.id && added_at == other.added_at && book_meta_equal(meta, other.meta) &&
           reading == other.reading;
  }
};

// One element per occurrence of a live id in `ids`, in input order (a repeated
// id gives equal copies); trashed and unknown ids give nothing. Works on
// libraries without the rating, kind or original columns. Errors: converted
// SQLite failures and library.internal for a column of the wrong type; no
// partial result.
[[nodiscard]] Result<std::vector<ToolBookRecord>> books_lists_bulk_read(sql::Database& db,
                                                                        const std::vector<std::int64_t>& ids);

using TextCount = std::pair<std::string, std::int64_t>;

// Runs `sql` (hints stripped) with the clause's values bound to ?1, ?2 ...;
// rows of (text, count). Errors: library.internal when the number of values
// differs from the statement's parameters or a column has the wrong type.
[[nodiscard]] Result<std::vector<TextCount>> value_counts_read(QueryContext& context, const WhereClause& where,
                                                               std::string_view sql);

// The first `limit` ids of the query's order among the clause's books.
[[nodiscard]] Result<std::vector<std::int64_t>> query_ids_limited(QueryContext& context, const BookQuery& query,
                                                                  const WhereClause& where, std::uint64_t limit);

using NamedContributor = std::pair<std::string, ContributorRole>;

// Steps `statement` (parameters bound by the caller): rows of (name, role
// word); unknown role words are authors.
[[nodiscard]] Result<std::vector<NamedContributor>> contributors_read(sql::Database& db, sql::Statement& statement);

// Column 15 of the selection's summary row: a rating 1..10, or none for NULL
// and any other number. Errors: library.internal for a non-integer value.
[[nodiscard]] Result<std::optional<std::uint8_t>> shared_rating_read(const sql::Statement& row);

// (column 0 as text, column 1 as integer). Errors: library.internal when a
// column has another type.
[[nodiscard]] Result<TextCount> text_count_row_read(const sql::Statement& row);

}  // namespace tarno::query
