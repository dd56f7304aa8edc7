// Probable duplicates among the live books of one space (books or comics):
// the three signals (a file with the same SHA-256, a shared ISBN, the same
// title-and-author match key), the pairs the user dismissed, the transitive
// grouping with each group's weakest reason, and the members as the
// duplicates view shows them. Only reads.
//
//   auto list = duplicate_groups_list(library, BookKind::book);
//   for (const DuplicateGroup& g : list->groups) ... g.reason, g.books
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "store/error.h"
#include "store/library.h"
#include "query/list_rows.h"
#include "query/query_sql.h"

namespace tarno::query {

using book::BookKind;
using store::Library;
using store::Result;

// Lower is stronger.
enum class DuplicateReason : std::uint8_t { same_file = 0, isbn = 1, title_author = 2 };
[[nodiscard]] std::string_view duplicate_reason_word(DuplicateReason reason);

// Candidate sets up to this size are linked pair by pair (each pair keeps its
// own reason); a larger set is joined as a star to its first member, so that
// thousands of books sharing one key cost linear work, not millions of pairs.
inline constexpr std::size_t kPairwiseSetMax = 50;
inline constexpr std::size_t kDuplicateGroupsShown = 1000;

// The live books of one space sharing one signal key (two or more ids).
struct SignalGroup {
  DuplicateReason reason = DuplicateReason::title_author;
  std::vector<std::int64_t> ids;
  bool operator==(const SignalGroup&) const = default;
};

using BookPair = std::pair<std::int64_t, std::int64_t>;  // smaller id first
struct BookPairHash {
  std::size_t operator()(const BookPair& pair) const noexcept;
};
using NotDuplicatePairs = std::unordered_set<BookPair, BookPairHash>;

struct DuplicateMember {
  BookListRow book;
  std::vector<std::string> derived;   // distinct formats of converted files, ascending
  std::optional<std::string> source;  // folder the original file came from
  bool calibre = false;
};

struct DuplicateGroup {
  DuplicateReason reason = DuplicateReason::title_author;
  std::vector<DuplicateMember> books;
};

struct DuplicateList {
  std::uint64_t total = 0;             // groups found
  std::uint64_t books = 0;             // books in all groups found
  std::vector<DuplicateGroup> groups;  // the first 1000
  std::uint64_t dismissed = 0;         // sets of dismissed pairs still linked by a signal
};

// The grouping alone, before members are loaded.
struct DuplicateGrouping {
  std::vector<SignalGroup> groups;  // largest id first; ids ascending
  std::uint64_t books = 0;
  std::uint64_t dismissed = 0;
};

// Dismissed pairs whose two books are of the space (trashed included).
[[nodiscard]] Result<NotDuplicatePairs> not_duplicate_pairs_read(QueryContext& context, BookKind kind);

// same_file groups, then isbn, then title_author. Errors: converted SQLite
// failures; library.corrupt for a row that is not a JSON array of integers.
[[nodiscard]] Result<std::vector<SignalGroup>> duplicate_signal_groups_read(QueryContext& context, BookKind kind);

// The groups of one signal alone, appended to `groups`; errors as above.
[[nodiscard]] Result<void> duplicate_signal_read(QueryContext& context, BookKind kind, DuplicateReason reason,
                                                 std::vector<SignalGroup>& groups);

// How many books share at least one signal with another book, dismissed
// pairs left out (the sidebar's duplicate count). Never fails.
[[nodiscard]] std::int64_t duplicate_books_count(const NotDuplicatePairs& dismissed,
                                                 const std::vector<SignalGroup>& signals);

// Links the books of every signal group except dismissed pairs; groups are
// transitive and carry the weakest reason over all their pairs. Work is
// linear in the size of a large set (plus the dismissed pairs), quadratic
// only within sets of up to kPairwiseSetMax books. Never fails.
[[nodiscard]] DuplicateGrouping duplicate_groups_compute(const NotDuplicatePairs& dismissed,
                                                         const std::vector<SignalGroup>& signals);

// The members of each group, oldest added first; ids without a row left out.
[[nodiscard]] Result<std::vector<DuplicateGroup>> duplicate_members_fill(QueryContext& context,
                                                                         const std::vector<SignalGroup>& groups);

// Everything above on one pooled reader inside one read transaction.
[[nodiscard]] Result<DuplicateList> duplicate_groups_list(Library& library, BookKind kind);

// The folder part of an origin path (before its last '/' or '\'); none
// without a separator.
[[nodiscard]] std::optional<std::string> origin_source_folder(std::string_view origin_path);

// Runs `work` with a context on a pooled reader between "BEGIN DEFERRED" and
// "COMMIT", rolling back on failure; the connection goes back to the pool.
[[nodiscard]] Result<void> pooled_read(Library& library, const std::function<Result<void>(QueryContext&)>& work);

}  // namespace tarno::query
