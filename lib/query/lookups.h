// Small read-only lookups for other features over a connection they hold:
// the file hashes and the cover-bearing file of the book owning a cover key,
// whether a key belongs to a live item of a space, the next comic of a
// series, a file's saved position with its time, and the manual collection
// names of many books at once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "store/error.h"
#include "query/query.h"
#include "query/query_sql.h"
#include "sql/sql.h"

namespace tarno::query {

using book::BookKind;
using store::Result;

struct NextComic {
  std::int64_t book_id = 0;
  std::int64_t cbz_file_id = 0;
  std::string title;
  bool operator==(const NextComic&) const = default;
};

struct DatedPosition {
  std::string locator;
  std::optional<double> fraction;
  std::string updated_at;
  bool operator==(const DatedPosition&) const = default;
};

// Every file hash of the books having a file with `hash`: originals first,
// then converted files, each by file id.
[[nodiscard]] Result<std::vector<std::string>> book_file_hashes_read(sql::Database& db, std::string_view hash);

// The present, cover-bearing file of the live book owning `key` (a file hash
// or a stored cover name): the file with that very hash first, then
// originals, then lower id.
[[nodiscard]] Result<std::optional<std::string>> book_file_paths_read(sql::Database& db, std::string_view key);

// True when a live item (of `kind`, when given) has a file with that hash or
// that stored cover name.
[[nodiscard]] Result<bool> library_item_visible(QueryContext& context, std::string_view key,
                                                std::optional<BookKind> kind);

// The next comic of the book's first series that has a present CBZ file.
[[nodiscard]] Result<std::optional<NextComic>> series_next_comic_read(QueryContext& context, std::int64_t book_id);

[[nodiscard]] Result<std::optional<DatedPosition>> file_position_dated_read(sql::Database& db, std::int64_t file_id);

// Book id -> names of its manual collections, by collection position, id.
[[nodiscard]] Result<std::unordered_map<std::int64_t, std::vector<std::string>>> book_collections_read(
    sql::Database& db, const std::vector<std::int64_t>& ids);

}  // namespace tarno::query
