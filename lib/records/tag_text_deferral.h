// Deferring the search text of a large change's tag links: while a
// deferral is open in a write transaction, adding or removing a tag link
// only notes the book, and finish() rebuilds the text of the noted books in
// one statement. Relies on the library's tag-link triggers (lib/schema).
//
//   BEGIN -> begin(): note triggers in, tag-link triggers out
//         -> tag links written (books noted) -> finish(): texts rebuilt,
//            triggers back as stored, notes gone -> COMMIT
//   any failure: the caller's ROLLBACK restores the triggers as well.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "sql/sql.h"
#include "store/error.h"

namespace tarno::records {

using store::Result;

// A change of this many books or more defers the search text of its tags.
inline constexpr std::size_t kTagTextDeferBooks = 1000;

class TagTextDeferral {
 public:
  // REQUIRES: a write transaction is open on `db` and stays open until
  // finish(). With fewer than kTagTextDeferBooks books, or when a tag-link
  // trigger is missing or not as this build writes it, nothing is deferred
  // and finish() does nothing. Errors: any SQLite error.
  [[nodiscard]] static Result<TagTextDeferral> begin(sql::Database& db, std::size_t books);

  // Rebuilds the search text of each noted book, re-creates the triggers
  // from their stored text and drops the notes. Errors: any SQLite error
  // (the caller rolls back).
  [[nodiscard]] Result<void> finish();

  [[nodiscard]] bool active() const { return db_ != nullptr; }

 private:
  sql::Database* db_ = nullptr;
  std::vector<std::string> stored_;  // the suspended triggers' CREATE statements
};

}  // namespace tarno::records
