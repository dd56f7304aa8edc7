// Which books carry each author, tag and series, for the metadata tidy-up
// that compares names by the books they share, and the two row readers its
// book snapshot runs: a book row into a TidyBook, a link row into a (book
// id, typed value) pair. Reads only; trashed books count like live ones.
//
//   LazySchemaFeatures features(db);
//   auto maps = name_book_maps_read(db, features, BookKind::comic);
//   for (const auto& [author, books] : maps->authors) { ... }
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "base/error.h"
#include "records/book_meta.h"
#include "store/error.h"
#include "store/schema_probes.h"
#include "store/stored_value.h"
#include "sql/sql.h"

namespace tarno::records {

using book::BookKind;
using store::LazySchemaFeatures;
using store::Result;
using store::StoredValue;

// Row id -> ascending book ids without repeats; rows without books are absent.
using IdBookMap = std::unordered_map<std::int64_t, std::vector<std::int64_t>>;

struct NameBookMaps {
  IdBookMap authors;
  IdBookMap tags;
  IdBookMap series;
};

// The three maps over the books of `kind`. A library without books.kind
// has no comics (three empty maps, no statement run) and only books (every
// book taken). The first failure ends the call; nothing partial is returned.
[[nodiscard]] Result<NameBookMaps> name_book_maps_read(sql::Database& db, LazySchemaFeatures& features, BookKind kind);

// One map from a statement of (id, book id) rows ordered by id, then book
// id; `filtered` (with the kind word bound as ?1) when `by_kind`, else
// `plain`. REQUIRES: both statements are fixed SQL text.
[[nodiscard]] Result<IdBookMap> id_book_map_read(sql::Database& db, bool by_kind, std::string_view kind_word,
                                                 std::string_view filtered, std::string_view plain);

// One book of the tidy-up's snapshot; the row reader fills id, title and
// match key, the snapshot fills the lists.
struct TidyBook {
  std::int64_t id = 0;
  std::string title;
  std::optional<std::string> match_key;
  std::vector<std::int64_t> authors;
  std::vector<std::int64_t> tags;
  std::vector<std::int64_t> series;
  std::vector<std::string> isbns;
  std::optional<std::string> language;
  bool operator==(const TidyBook&) const = default;
};

struct BookValue {
  std::int64_t book_id = 0;
  StoredValue value;
  bool operator==(const BookValue&) const = default;
};

// Columns (book id, title, match key). Errors of the wrapper's kind:
// "sql.column_index" (with the index), "sql.column_type" (another type where
// an integer or text is required; a NULL id or title too), "sql.utf8".
[[nodiscard]] base::Result<TidyBook> tidy_book_row_read(const sql::Statement& row);
// Columns (book id, value); the value keeps its stored type. Errors as above.
[[nodiscard]] base::Result<BookValue> book_value_row_read(const sql::Statement& row);

// Steps the statement to its end, reading each row with `reader`; the first
// failure (of a step or of the reader) ends it and drops what was read.
template <class Reader>
[[nodiscard]] auto rows_collect(sql::Statement& statement, Reader reader)
    -> base::Result<std::vector<typename decltype(reader(statement))::value_type>> {
  std::vector<typename decltype(reader(statement))::value_type> out;
  for (;;) {
    auto row = statement.step();
    if (!row) return tl::unexpected(row.error());
    if (!*row) return out;
    auto value = reader(statement);
    if (!value) return tl::unexpected(value.error());
    out.push_back(std::move(*value));
  }
}

}  // namespace tarno::records
