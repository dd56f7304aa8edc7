// Small library operations behind the book list and the reader: the reading
// direction of comics (one or many, all or nothing, no undo entry), the
// manual order's positions (read one, and the positions for books moved
// after, before or between anchors), and every collection with its books.
//
//   auto changed = book_comic_rtl_set(library, {7, 9}, true);  // (id, revision)
//   auto spots = sort_positions_between(1024.0, 341.5, 2);      // 1365.5, 1707
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "sql/sql.h"
#include "store/error.h"

namespace tarno::store {
class Library;
}  // namespace tarno::store

namespace tarno::reading {

using store::Result;

inline constexpr std::size_t kMaxComicIds = 100'000;
// Manual positions keep this spacing where they can.
inline constexpr double kSortPosStep = 1024.0;

// Sets comic_rtl, modified_at and a raised revision on every listed comic
// (repeats once, first place kept) in one transaction; the (id, revision)
// of each in order. An empty list touches nothing. Errors:
// "library.read_only"; "library.invalid" "too many books" (over 100,000) or
// "not a comic"; "library.book_not_found"; converted SQLite failures. On
// any error no comic keeps a change.
[[nodiscard]] Result<std::vector<std::pair<std::int64_t, std::int64_t>>> book_comic_rtl_set(
    store::Library& library, const std::vector<std::int64_t>& ids, bool rtl);

struct NoSuchBook {};
struct NoSortPos {};
using SortPos = std::variant<NoSuchBook, NoSortPos, double>;
// A book's manual position. Errors: a sort_pos that is not a number
// ("library.internal"); converted SQLite failures.
[[nodiscard]] Result<SortPos> book_sort_pos_read(sql::Database& db, std::int64_t book_id);
// The position, or none for a missing book, a book without one, or any failure.
[[nodiscard]] std::optional<double> book_sort_pos_or_none(sql::Database& db, std::int64_t book_id);

// n positions for books moved, in their order, after `anchor`.
[[nodiscard]] std::vector<double> sort_positions_after(double anchor, std::size_t n);
// n positions for books moved, in their order, before `anchor`.
[[nodiscard]] std::vector<double> sort_positions_before(double anchor, std::size_t n);
// n positions low + step, low + 2 step, ...
[[nodiscard]] std::vector<double> sort_positions_between(double low, double step, std::size_t n);

struct CollectionWithBooks {
  std::int64_t id = 0;
  std::string name;
  std::vector<std::int64_t> book_ids;  // ascending; trashed books included
  bool operator==(const CollectionWithBooks&) const = default;
};
// Every collection (manual and smart) in id order. Errors: a name that is
// not text ("library.internal"); converted SQLite failures.
[[nodiscard]] Result<std::vector<CollectionWithBooks>> collections_with_books_read(sql::Database& db);

}  // namespace tarno::reading
