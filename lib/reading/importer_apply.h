// Applying the rows an add-on importer matched to library books: per book
// the tags, identifiers, favourite mark and rating it carries, membership of
// manual collections (made on the fly, one per book kind and name ignoring
// letter case), and reading state through the merge rules; all in one write
// transaction recorded as one undo entry "book_info".
//
//   ImportPlan plan{{12, 40}, {{12, row}}, true, false, origin, {}, now};
//   auto outcome = importer_records_apply(library, plan);  // announce outcome->changed
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/time.h"
#include "reading/merge.h"
#include "records/undo.h"
#include "store/error.h"

namespace tarno::store {
class Library;
}  // namespace tarno::store

namespace tarno::reading {

using store::Result;

inline constexpr std::size_t kMaxCollectionNameChars = 500;

struct ImportRow {
  std::vector<std::string> tags;                 // added
  std::vector<std::string> collections;          // manual collection names the book joins
  std::vector<records::Identifier> identifiers;  // added
  bool favourite = false;                        // only ever set, never cleared
  std::optional<int> rating;                     // 1..10
  std::optional<OutsideReading> reading;         // its book id is the row's book
};

struct ImportPlan {
  std::vector<std::int64_t> book_ids;      // at most 100,000 after repeats are dropped
  std::map<std::int64_t, ImportRow> rows;  // a book without a row changes nothing
  bool take_ratings = false;
  bool take_favourites = false;
  records::ReadingOrigin origin;         // the importing add-on, as a service
  std::vector<std::int64_t> back_books;  // books where going back was accepted
  base::SystemTime now{};
};

// Errors: "library.read_only"; "library.invalid" ("too many books", or the
// edit check's text such as "rating out of range"); converted SQLite
// failures. Any error rolls everything back and records no undo entry.
// REQUIRES: the caller holds the library state's lock.
[[nodiscard]] Result<records::UndoableOutcome> importer_records_apply(store::Library& library, const ImportPlan& plan);

}  // namespace tarno::reading
