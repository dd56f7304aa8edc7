// Carrying out a tidy-up plan (tidy_check.h) on the books it touches: each
// book's people, tags and series are rewritten in memory from the plan's
// name replacements and stored through the ordinary metadata write, so
// links, match keys, file renames and provenance follow as for an edit by
// hand; other names a merge keeps are added to the kept authors. One
// transaction and one undo entry (action edit) for the whole apply.
#pragma once

#include <cstdint>
#include <vector>

#include "records/book_meta.h"
#include "store/error.h"
#include "store/library.h"
#include "upkeep/tidy_check.h"
#include "records/undo.h"

namespace tarno::upkeep {

using book::BookPerson;
using book::BookSeriesRef;
using records::UndoHistory;
using store::Library;
using store::Result;

// The pure list rewrites; each returns none when no entry matches the plan
// (the list is then left exactly as it was).
// People: each matching person becomes the replacement's people with its
// role; later repeats of one folded name in one role drop out.
[[nodiscard]] std::optional<std::vector<BookPerson>> tidy_people_rewrite(const std::vector<BookPerson>& people,
                                                                         const TidyPlan& plan);
// Tags: renamed, repeats dropped, then sorted by the bytes of the folded names.
[[nodiscard]] std::optional<std::vector<std::string>> tidy_tags_rewrite(const std::vector<std::string>& tags,
                                                                        const TidyPlan& plan);
// Series: renamed in place keeping numbers; a repeat drops out and gives its
// number to the first entry when that has none.
[[nodiscard]] std::optional<std::vector<BookSeriesRef>> tidy_series_rewrite(const std::vector<BookSeriesRef>& series,
                                                                            const TidyPlan& plan);

// Rewrites the books (repeats ignored; missing books left out). Errors:
// "library.read_only", "library.invalid" "too many books" (over 100,000
// ids), "library.book_not_found" when none exists, and any write or
// database error, after which nothing of the apply stays.
// REQUIRES: the caller holds the library state's lock.
[[nodiscard]] Result<TidyApplied> tidy_plan_apply(Library& library, UndoHistory& history,
                                                  const std::vector<std::int64_t>& book_ids, const TidyPlan& plan);

}  // namespace tarno::upkeep
