// Accepted tidy-up changes (merges of authors, tags and series, splits of
// an author into several people): checking the list as a whole, reading the
// names involved, finding the books of one kind they touch, and building
// the plan of name replacements that tidy_plan_apply (tidy_apply.h) writes
// to those books in one undoable transaction. Name rows are never renamed
// or deleted: books are relinked by name key and old rows stay unlinked.
//
//   check list -> first pass (ids per kind) -> cross checks -> merges
//        -> splits -> tag / series merges -> affected books
//        -> none: empty result | some: tidy_plan_apply
//   every check and read comes before the first write.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "records/book_meta.h"
#include "store/error.h"
#include "store/library.h"
#include "records/undo.h"
#include "sql/sql.h"

namespace tarno::upkeep {

using book::BookKind;
using records::ChangedBook;
using records::UndoHistory;
using store::FallbackNames;
using store::Library;
using store::Result;

inline constexpr std::size_t kTidyChangesMax = 10000;
inline constexpr std::size_t kTidySplitMin = 2;
inline constexpr std::size_t kTidySplitMax = 20;

// One person of a split: an existing author, or a name new to the library.
struct TidyPart {
  std::string name;
  std::optional<std::int64_t> author;
  bool operator==(const TidyPart&) const = default;
};

namespace tidy {
struct MergeAuthors {
  std::int64_t keep = 0;
  std::vector<std::int64_t> merge;
  bool operator==(const MergeAuthors&) const = default;
};
struct SplitAuthor {
  std::int64_t author = 0;
  std::vector<TidyPart> into;
  bool operator==(const SplitAuthor&) const = default;
};
struct MergeTags {
  std::int64_t keep = 0;
  std::vector<std::int64_t> merge;
  bool operator==(const MergeTags&) const = default;
};
struct MergeSeries {
  std::int64_t keep = 0;
  std::vector<std::int64_t> merge;
  bool operator==(const MergeSeries&) const = default;
};
}  // namespace tidy

using TidyChange = std::variant<tidy::MergeAuthors, tidy::SplitAuthor, tidy::MergeTags, tidy::MergeSeries>;

// JSON form, tagged by "kind": {"kind":"merge_authors","keep":1,"merge":[2]},
// {"kind":"split_author","author":3,"into":[{"name":"A"},{"name":"B","author":4}]},
// "merge_tags" and "merge_series" like merge_authors. A wrong shape is
// "library.invalid" naming the problem.
[[nodiscard]] Result<std::vector<TidyChange>> tidy_changes_from_json(const nlohmann::json& value);

struct TidyPerson {
  std::string name;
  std::optional<std::string> sort;
  bool operator==(const TidyPerson&) const = default;
};

// What the accepted changes do to the books' lists; keys are name_fold forms.
struct TidyPlan {
  std::unordered_map<std::string, std::vector<TidyPerson>> author_replacements;
  std::unordered_map<std::string, std::string> tag_renames;
  std::unordered_map<std::string, std::string> series_renames;
  std::vector<std::pair<std::int64_t, std::string>> other_names;  // by author id, then name bytes
  bool keep_in_order = false;
  std::optional<FallbackNames> naming_fallbacks;
  std::string now;
  BookKind kind = BookKind::book;
};

struct TidyApplied {
  std::optional<std::uint64_t> command;  // absent when nothing was recorded
  std::vector<ChangedBook> changed;
};

// Checks, plans and applies the changes to the books of `kind` (trashed
// ones included). Refusals, all before any write, are "library.invalid"
// with one of: "too many changes", "a split names 2 or more people", "an
// author or tag in two changes", "a split into an author split too", "a
// split names no one, or itself", "no such author", "no such tag", "no such
// series"; also "library.read_only" and converted database errors.
// REQUIRES: the caller holds the library state's lock.
[[nodiscard]] Result<TidyApplied> tidy_changes_apply(Library& library, UndoHistory& history,
                                                     const std::vector<TidyChange>& changes, BookKind kind);

// Only the build step of the above: the plan and the affected books in
// ascending order, without writing. Same refusals.
struct TidyPlanned {
  TidyPlan plan;
  std::vector<std::int64_t> books;
};
[[nodiscard]] Result<TidyPlanned> tidy_changes_plan(Library& library, const std::vector<TidyChange>& changes,
                                                    BookKind kind);

enum class NameLink : std::uint8_t { authors, tags, series };  // book_authors, book_tags, book_series

// Distinct ids of the books of `kind` linked to any of the ids, ascending;
// trashed books included. An empty id list runs no query.
[[nodiscard]] Result<std::vector<std::int64_t>> books_linked_of_kind(sql::Database& db, NameLink link,
                                                                     const std::vector<std::int64_t>& ids,
                                                                     BookKind kind);

enum class NameScript : std::uint8_t { none, latin, cyrillic, other };
// The script most of the name's letters are written in: ASCII letters and
// letters of U+00C0..U+024F are Latin, letters of U+0400..U+052F Cyrillic,
// other letters above U+00A9 other. Cyrillic wins ties, then Latin.
[[nodiscard]] NameScript name_script(std::string_view name);

}  // namespace tarno::upkeep
