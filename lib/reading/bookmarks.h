// Bookmarks of a library's book files (table `bookmarks`): at most one per
// position of a file, listed by fraction then age. Rows are never updated: a
// second bookmark at a position leaves the first as it was.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "sql/sql.h"
#include "store/error.h"

namespace tarno::reading {

using store::Result;

inline constexpr std::int64_t kMaxBookmarksPerFile = 1000;

struct Bookmark {
  std::string locator;
  double fraction = 0;  // a stored NULL reads as 0
  std::string excerpt;
  std::string created_at;
  bool operator==(const Bookmark&) const = default;
};

struct BookmarkPresence {
  std::int64_t count = 0;  // the file's bookmarks
  bool exists = false;     // one at the asked locator
};

[[nodiscard]] Result<BookmarkPresence> bookmark_presence_read(sql::Database& db, std::int64_t file_id,
                                                              std::string_view locator);
// Ascending fraction (NULL first), then id. An unknown file gives an empty list.
[[nodiscard]] Result<std::vector<Bookmark>> bookmarks_read(sql::Database& db, std::int64_t file_id);
// Adds the bookmark unless the file has one at its locator. The caller has
// cleaned the excerpt and checked the locator, fraction and time.
// Errors: "library.invalid" "too many bookmarks" when the file holds 1000 and
// this is a new position; converted SQLite failures.
[[nodiscard]] Result<void> bookmark_add(sql::Database& db, std::int64_t file_id, const Bookmark& bookmark);
// Removing a position without a bookmark is no error.
[[nodiscard]] Result<void> bookmark_remove(sql::Database& db, std::int64_t file_id, std::string_view locator);

}  // namespace tarno::reading
