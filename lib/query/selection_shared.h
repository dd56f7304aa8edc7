// The reads behind "what does this selection share": the selection's WHERE
// clause, one summary row (the count, the values all its books share, the
// total size of their files), one book's contributors, the most used tags,
// the formats, and the first book trashed. Each is one statement, indexed, so
// a selection of 100,000 books reads in a few statements.
//
//   WhereClause where = selection_where_build(context, selection);
//   auto summary = selection_summary_read(context, where);   // summary->publisher set when all share one
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "query/bulk_reads.h"
#include "query/query.h"
#include "query/query_sql.h"
#include "store/error.h"

namespace tarno::query {

// The query's clause, then the selection's id list bound as one JSON array
// (the ids taken, or those left out of "all").
[[nodiscard]] WhereClause selection_where_build(QueryContext& context, const BookSelection& selection);

// A value is set only when every book of the selection has the same one.
struct SelectionSummary {
  std::int64_t count = 0;
  std::optional<std::string> publisher;  // "" for books without one
  std::optional<bool> favourite;
  std::optional<std::string> status;                  // stored word, "unread" for books without a state
  std::optional<std::string> series;                  // the first series, "" for none
  std::optional<std::string> language;                // the first language, "" for none
  std::int64_t size = 0;                              // bytes of all the selection's files
  std::optional<std::optional<std::uint8_t>> rating;  // inner none: no valid rating
  // Whether all books have the same contributors in the same roles; then
  // `authors_of` names one of them, or none when they have none at all.
  bool authors_shared = false;
  std::optional<std::int64_t> authors_of;
};

// Errors: converted SQLite failures; library.internal for a missing row or a
// column of the wrong type.
[[nodiscard]] Result<SelectionSummary> selection_summary_read(QueryContext& context, const WhereClause& where);

// The book's contributors in their stored order. Errors: converted SQLite failures.
[[nodiscard]] Result<std::vector<NamedContributor>> book_contributors_read(sql::Database& db, std::int64_t book_id);

// The `limit` most used tags of the selection (count, then name key).
[[nodiscard]] Result<std::vector<TextCount>> selection_tag_counts_read(QueryContext& context, const WhereClause& where,
                                                                       std::size_t limit);

// Each format of the selection's files with the number of books having it, by format.
[[nodiscard]] Result<std::vector<TextCount>> selection_format_counts_read(QueryContext& context,
                                                                          const WhereClause& where);

// The selection's book trashed first (ties by id); none for an empty selection.
[[nodiscard]] Result<std::optional<std::int64_t>> selection_first_trashed_read(QueryContext& context,
                                                                               const WhereClause& where);

}  // namespace tarno::query
