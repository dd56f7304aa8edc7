// Renaming one series, author or tag row together with every book linked to
// it: one row update, each book's revision, modification time and
// provenance moved on (authors also recompute the duplicate match key), and
// in a kept-in-order library the files of books whose place changed queued
// for renaming. One transaction and one undo entry with the rename step.
// The organising commands decide beforehand whether a rename is a merge.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "store/error.h"
#include "records/layout.h"
#include "store/library.h"
#include "records/undo.h"
#include "sql/sql.h"

namespace tarno::edit {

using records::BookPlace;
using records::UndoableOutcome;
using records::UndoHistory;
using store::FallbackNames;
using store::Library;
using store::Result;

struct RenameRequest {
  std::int64_t id = 0;
  std::string name;      // trimmed, NFC
  std::string old_name;  // for the undo step
  std::optional<std::string> old_sort;
  std::string name_key;  // name_fold(name)
  bool keep_in_order = false;
  std::optional<FallbackNames> naming_fallbacks;
  std::string now;  // the command's time stamp
};

struct TagRenameRequest {
  std::int64_t id = 0;
  std::string name;
  std::string old_name;
  std::string name_key;
};

// Errors: "library.read_only", "too many books", "library.book_not_found"
// (ids given, none exists), database failures (a taken key included).
[[nodiscard]] Result<UndoableOutcome> series_rename_store(Library& library, UndoHistory& history,
                                                          const std::vector<std::int64_t>& book_ids,
                                                          RenameRequest request);
[[nodiscard]] Result<UndoableOutcome> author_rename_store(Library& library, UndoHistory& history,
                                                          const std::vector<std::int64_t>& book_ids,
                                                          RenameRequest request);
[[nodiscard]] Result<UndoableOutcome> tag_rename_store(Library& library, UndoHistory& history,
                                                       const std::vector<std::int64_t>& book_ids,
                                                       TagRenameRequest request);

// Each book's place in the layout, in order; none for a book without one.
[[nodiscard]] Result<std::vector<std::optional<BookPlace>>> book_stems_collect(
    sql::Database& db, const std::vector<std::int64_t>& book_ids, const std::optional<FallbackNames>& fallbacks);

}  // namespace tarno::edit
