// The rows of the book list: identity, title, authors, first series, formats,
// size, flags, rating, reading status and progress, dates, cover key and
// comic settings of any list of books, loaded by one statement (lists are
// aggregated inside SQLite) and returned in the order of the ids given.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "store/error.h"
#include "query/query.h"
#include "query/query_sql.h"

namespace tarno::query {

using book::BookKind;
using book::ReadingStatus;
using store::Result;

struct BookListSeries {
  std::int64_t id = 0;
  std::string name;
  std::optional<double> index;

  bool operator==(const BookListSeries&) const = default;
};

struct BookListRow {
  std::int64_t id = 0;
  std::string uid;
  std::int64_t revision = 0;
  std::string title;
  bool favourite = false;
  std::string added_at;
  std::optional<std::string> last_read_at;
  std::optional<std::string> trashed_at;
  ReadingStatus status = ReadingStatus::unread;
  std::optional<double> progress;
  std::vector<std::string> authors;          // role "author", position order, display form
  std::optional<BookListSeries> series;      // the first by position
  std::vector<std::string> formats;          // distinct, text order
  std::optional<std::string> cover;          // cover key: stored cover, else a file's SHA-256
  std::vector<std::string> present_formats;  // as formats, files not missing
  std::int64_t size = 0;
  bool cover_crop = false;
  std::vector<std::string> languages;
  BookKind kind = BookKind::book;
  std::optional<bool> comic_rtl;
  std::optional<std::int64_t> comic_pages;
  std::optional<std::uint8_t> rating;   // 1..10
  std::optional<std::string> rel_path;  // the primary file

  bool operator==(const BookListRow&) const = default;
};

// The rows of `ids` in their order; unknown ids are skipped and a repeated id
// yields its row once, at its first place; trashed books load too.
// Errors: library.corrupt for an undecodable list column; converted SQLite
// failures. No partial result.
[[nodiscard]] Result<std::vector<BookListRow>> book_rows_fill(QueryContext& context,
                                                              const std::vector<std::int64_t>& ids);

// book_ids_page, then book_rows_fill; errors of either are passed on.
[[nodiscard]] Result<std::vector<BookListRow>> book_rows_page(QueryContext& context, const BookQuery& query,
                                                              std::int64_t offset, std::uint64_t limit);

}  // namespace tarno::query
