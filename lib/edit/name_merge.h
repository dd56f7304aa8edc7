// Merging several series, or several authors, into one. The name rows stay
// as they are: each affected book's series list or list of people is
// rewritten by name and stored through the ordinary metadata write, which
// links the book to the target row by its key. One undoable change.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "store/library.h"
#include "records/undo.h"

namespace tarno::edit {

using book::BookPerson;
using book::BookSeriesRef;
using records::UndoableOutcome;
using records::UndoHistory;
using store::FallbackNames;
using store::Library;
using store::Result;

struct MergeRequest {
  std::unordered_set<std::string> source_keys;  // name_fold of each source name
  std::string target_name;
  std::optional<std::string> target_sort;  // authors only
  bool keep_in_order = true;
  std::optional<FallbackNames> naming_fallbacks;
  std::string now;
};

// Entries whose folded name `rename` answers become that name (keeping their
// number); repeats of one folded name drop out, the first taking a number it
// lacked.
[[nodiscard]] std::vector<BookSeriesRef> series_list_renamed(
    const std::vector<BookSeriesRef>& series,
    const std::function<std::optional<std::string>(const std::string&)>& rename);
// Entries named by a source become the target (keeping their number);
// repeats of one folded name drop out, the first taking a number it lacked.
[[nodiscard]] std::vector<BookSeriesRef> series_list_merge(const std::vector<BookSeriesRef>& series,
                                                           const MergeRequest& request);
// People named by a source become the target with its sort (keeping their
// role); repeats of one folded name in one role drop out.
[[nodiscard]] std::vector<BookPerson> people_list_merge(const std::vector<BookPerson>& people,
                                                        const MergeRequest& request);

// Rewrite the given books (action series_merge / author_merge). Failures:
// "library.read_only", "library.invalid" "too many books",
// "library.book_not_found" when none of the books exists, write errors.
[[nodiscard]] Result<UndoableOutcome> series_merge_books(Library& library, UndoHistory& history,
                                                         const std::vector<std::int64_t>& book_ids,
                                                         const MergeRequest& request);
[[nodiscard]] Result<UndoableOutcome> author_merge_books(Library& library, UndoHistory& history,
                                                         const std::vector<std::int64_t>& book_ids,
                                                         const MergeRequest& request);

// Merge the rows `ids` (the target id among them is ignored) into `target`.
// Sources without books: an empty outcome. Failures: "library.read_only",
// "library.invalid" "too many names" / "no such series" / "no such author".
[[nodiscard]] Result<UndoableOutcome> series_merge_store(Library& library, UndoHistory& history,
                                                         const std::vector<std::int64_t>& ids, std::int64_t target);
[[nodiscard]] Result<UndoableOutcome> author_merge_store(Library& library, UndoHistory& history,
                                                         const std::vector<std::int64_t>& ids, std::int64_t target);

}  // namespace tarno::edit
