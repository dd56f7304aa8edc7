// Dismissed duplicates. A pair is stored once, smaller id first; the undo
// entry of a dismissal lists only the pairs that it added, so undoing it
// never forgets a pair dismissed earlier.
#include "query/dismissed.h"

#include <algorithm>
#include <map>

#include <fmt/format.h>

#include "query/query_rows.h"
#include "store/time_text.h"

namespace tarno::query {
using namespace ::tarno::book;
using namespace ::tarno::store;
using namespace ::tarno::records;
}  // namespace tarno::query

namespace tarno::query {
namespace {

constexpr std::string_view kInsertPair =
    "INSERT OR IGNORE INTO not_duplicates(book_a, book_b, created_at)\n"
    "SELECT ?1, ?2, ?3 WHERE EXISTS(SELECT 1 FROM books WHERE id = ?1)\n"
    "AND EXISTS(SELECT 1 FROM books WHERE id = ?2)";

}  // namespace

Result<UndoableOutcome> not_duplicates_dismiss(Library& library, UndoHistory& history,
                                               const std::vector<std::int64_t>& ids) {
  if (auto writable = library.require_writable(); !writable) return fail(writable.error());
  std::vector<std::int64_t> sorted = ids;
  std::sort(sorted.begin(), sorted.end());
  sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
  if (sorted.size() < 2 || sorted.size() > kDismissMaxBooks) {
    return fail(LibraryError::invalid(fmt::format("2 to {} books", kDismissMaxBooks)));
  }
  return undoable_change(library, history, UndoAction::not_duplicates, {},
                         [&](sql::Database& db, const std::vector<std::int64_t>&) -> Result<std::vector<UndoStep>> {
                           undo_step::NotDuplicatesAdded added;
                           for (std::size_t i = 0; i < sorted.size(); ++i) {
                             for (std::size_t j = i + 1; j < sorted.size(); ++j) {
                               auto st = prepare_cached(db, kInsertPair);
                               if (!st) return fail(st.error());
                               const std::string now = now_timestamp();
                               st->bind(1, sorted[i]).bind(2, sorted[j]).bind(3, std::string_view(now));
                               auto changed = run_changes(db, *st);
                               if (!changed) return fail(changed.error());
                               if (*changed > 0) added.pairs.emplace_back(sorted[i], sorted[j]);
                             }
                           }
                           std::vector<UndoStep> steps;
                           if (!added.pairs.empty()) steps.emplace_back(std::move(added));
                           return steps;
                         });
}

Result<std::vector<DuplicateGroup>> dismissed_groups_list(Library& library, BookKind kind) {
  std::vector<DuplicateGroup> out;
  auto done = pooled_read(library, [&](QueryContext& context) -> Result<void> {
    auto pairs = not_duplicate_pairs_read(context, kind);
    if (!pairs) return fail(pairs.error());
    // Every dismissed pair acts as a link of its own signal group; the
    // grouping then joins them like signals, with nothing dismissed.
    std::vector<SignalGroup> links;
    links.reserve(pairs->size());
    for (const BookPair& pair : *pairs)
      links.push_back(SignalGroup{DuplicateReason::title_author, {pair.first, pair.second}});
    DuplicateGrouping grouping = duplicate_groups_compute({}, links);
    std::sort(grouping.groups.begin(), grouping.groups.end(),
              [](const SignalGroup& a, const SignalGroup& b) { return a.ids.front() < b.ids.front(); });
    if (grouping.groups.size() > kDuplicateGroupsShown) grouping.groups.resize(kDuplicateGroupsShown);
    for (SignalGroup& group : grouping.groups) group.reason = DuplicateReason::title_author;
    auto groups = duplicate_members_fill(context, grouping.groups);
    if (!groups) return fail(groups.error());
    out = std::move(*groups);
    return {};
  });
  if (!done) return fail(done.error());
  return out;
}

Result<void> not_duplicates_restore(Library& library, const std::vector<std::int64_t>& ids) {
  if (auto writable = library.require_writable(); !writable) return fail(writable.error());
  sql::Database& db = library.writer();
  auto st = prepare_cached(db,
                           "DELETE FROM not_duplicates WHERE book_a IN (SELECT value FROM json_each(?1))\n"
                           "AND book_b IN (SELECT value FROM json_each(?1))");
  if (!st) return fail(st.error());
  const std::string json = ids_json(ids);
  st->bind(1, std::string_view(json));
  if (auto done = run_changes(db, *st); !done) return fail(done.error());
  library.archive_needs_writing = true;
  return {};
}

}  // namespace tarno::query
