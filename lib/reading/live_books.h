// The live books of one kind as an SQL condition for the statistics: the
// ids are read once (from the books' own live index) and the function
// tb_live_book(id) answers from memory while the filter lives, so a count
// over linked rows need not fetch each row's book.
//
//   auto live = LiveBookFilter::install(db, " AND b.kind = 'book'");
//   ... "SELECT count(*) FROM book_tags bt WHERE tb_live_book(bt.book_id)" ...
#pragma once

#include <cstdint>
#include <string_view>

#include "sql/sql.h"
#include "store/error.h"

namespace tarno::reading {

// While installed, tb_live_book(x) is 1 when x is the id of a live book of
// the kind, else 0 (also for NULL and values that are not integers).
class LiveBookFilter {
 public:
  // Reads the ids of the books with trashed_at NULL and `kind_condition`
  // (a fixed text of this module, on alias b) and installs tb_live_book on
  // `db`. Errors: the read's SQLite error; "library.internal" when the
  // function cannot be installed.
  [[nodiscard]] static store::Result<LiveBookFilter> install(sql::Database& db, std::string_view kind_condition);

  LiveBookFilter(LiveBookFilter&& other) noexcept;
  LiveBookFilter& operator=(LiveBookFilter&&) = delete;
  LiveBookFilter(const LiveBookFilter&) = delete;
  LiveBookFilter& operator=(const LiveBookFilter&) = delete;
  // Removes the function; the ids are freed by SQLite with it.
  ~LiveBookFilter();

  [[nodiscard]] std::int64_t count() const { return count_; }

 private:
  LiveBookFilter(sql::Database* db, std::int64_t count) : db_(db), count_(count) {}
  sql::Database* db_ = nullptr;
  std::int64_t count_ = 0;
};

}  // namespace tarno::reading
