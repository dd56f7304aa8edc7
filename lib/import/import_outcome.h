// Recording a group of intake verdicts: new books become book rows with
// their file moved from the staging folder into the library layout, known
// content becomes a duplicate of the book that holds it, and every item
// keeps its outcome. One transaction per group, one savepoint per new book;
// a group that cannot be kept still leaves every item decided (failed).
//
//   auto summaries = import_outcomes_record(library, results, options);
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "store/error.h"
#include "import/import_control.h"
#include "import/import_intake.h"
#include "store/library.h"

namespace tarno::import {

using store::Library;
using store::Result;

struct ImportItemSummary {
  std::int64_t item_id = 0;
  ImportItemState state = ImportItemState::failed;
  std::uint8_t code = kNoItemCode;  // ImportItemCode index or 255
  bool probable_duplicate = false;
  std::optional<std::string> sha256;  // imported new books
  bool operator==(const ImportItemSummary&) const = default;
};

// Every result failed with `code`, in the same order.
[[nodiscard]] std::vector<ImportItemSummary> group_results_fail(const std::vector<ImportItemResult>& results,
                                                                ImportItemCode code);
// Staged copies of the new-book results (unless kept) removed.
void import_results_drop(const std::vector<ImportItemResult>& results);

// Records the group. Errors: "library.read_only" or an unreadable setting
// before anything is written (the staged copies are removed), or the failure
// of marking a failed group's items.
[[nodiscard]] Result<std::vector<ImportItemSummary>> import_outcomes_record(
    Library& library, const std::vector<ImportItemResult>& results, const ImportRunOptions& options);

// Test hook: makes the group's COMMIT fail once with this SQLite result code.
void import_commit_fault_for_tests(int sqlite_code);
// Test hook: called after each book file is moved into place, before its
// group commits (an empty function removes it).
void import_placed_hook_for_tests(std::function<void()> hook);
// Test hook: called once per durable group with the paths about to be
// flushed (files, then folders, then the placing list), before the group
// commits; a non-zero errno value fails the flush (an empty function removes it).
void import_flush_hook_for_tests(std::function<int(const std::vector<std::filesystem::path>&)> hook);

}  // namespace tarno::import
