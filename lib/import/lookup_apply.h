// Storing reviewed metadata lookup results: the ticked field values of many
// books, new cover pictures and other spellings of the authors' names, in
// one transaction and one undo entry (action book_info), with every changed
// field's provenance naming the add-on and the time of the lookup. Cover
// files are written before the transaction and removed again when the
// batch fails; files that existed before are never removed.
//
//   check sources, edits, covers -> write cover files -> [undoable frame:
//   per item: edit -> write meta + provenance -> cover -> other names]
//   -> undo entry -> sweep unreferenced covers
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/book_record.h"
#include "store/error.h"
#include "store/library.h"
#include "edit/meta_edit.h"
#include "records/undo.h"

namespace tarno::import {

using edit::MetaEdit;
using records::ChangedBook;
using records::ProvenanceEntry;
using records::UndoHistory;
using store::Library;
using store::Result;

// Which add-on answered, and when (stored timestamp form).
struct LookupSource {
  std::string addon;
  std::string at;
};

struct LookupCover {
  std::string bytes;
  std::string media_type;
};

// Another form of an author's name; `name` is the author as the source gave it.
struct LookupOtherName {
  std::string name;
  std::string other;
  std::optional<std::string> language;
};

// The reviewed result of one book. The edit's reading status is not used.
struct LookupApplyItem {
  std::int64_t book = 0;
  MetaEdit fields;
  std::optional<LookupCover> cover;
  std::vector<LookupOtherName> names;
  std::optional<LookupSource> source;  // none: the run's
};

struct LookupApplied {
  std::optional<std::uint64_t> command;  // absent when nothing changed
  std::vector<ChangedBook> changed;
};

// Source "addon" with the item's own source, else the run's.
[[nodiscard]] ProvenanceEntry lookup_provenance_entry(const LookupApplyItem& item, const LookupSource& run_source,
                                                      std::string_view field);

// Items of books that no longer exist are skipped. Refusals before anything
// is written: "library.read_only"; "library.invalid" "not an add-on id",
// "not a time", the edit's own texts; "library.cover_too_big" (over
// 20,000,000 bytes), "library.cover_unsupported" (no JPEG/PNG/WebP
// signature, or another media type declared) and the cover writer's errors.
// Later failures: "library.invalid" "too many books", "library.book_not_found"
// (no item's book exists), write and database errors; each leaves the
// library and its undo history as they were.
// REQUIRES: the caller holds the library state's lock.
[[nodiscard]] Result<LookupApplied> lookup_results_apply(Library& library, UndoHistory& history,
                                                         const LookupSource& run_source,
                                                         const std::vector<LookupApplyItem>& items);

}  // namespace tarno::import
