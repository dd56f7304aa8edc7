#include "undo/undo_redo.h"

#include <algorithm>
#include <utility>

#include "records/layout.h"
#include "edit/trash_clean.h"

namespace tarno::undo {
using namespace ::tarno::book;
using namespace ::tarno::store;
using namespace ::tarno::records;
using namespace ::tarno::edit;
}  // namespace tarno::undo

namespace tarno::undo {
namespace {

namespace s = undo_step;

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

template <class Rename>
Rename rename_swapped(Rename step) {
  std::swap(step.name_before, step.name_after);
  if constexpr (requires { step.sort_before; }) std::swap(step.sort_before, step.sort_after);
  return step;
}

nlohmann::json activity_row_swapped(nlohmann::json row) {
  if (!row.is_object()) return row;
  nlohmann::json before = row.contains("before") ? row["before"] : nlohmann::json(nullptr);
  nlohmann::json after = row.contains("after") ? row["after"] : nlohmann::json(nullptr);
  row["before"] = std::move(after);
  row["after"] = std::move(before);
  return row;
}

std::optional<UndoStep> step_inverted(const UndoStep& step) {
  return std::visit(
      Overloaded{
          [](s::CollectionChanged c) -> std::optional<UndoStep> {
            std::swap(c.before, c.after);
            return c;
          },
          [](const s::TagRename& c) -> std::optional<UndoStep> { return rename_swapped(c); },
          [](const s::AuthorRename& c) -> std::optional<UndoStep> { return rename_swapped(c); },
          [](const s::SeriesRename& c) -> std::optional<UndoStep> { return rename_swapped(c); },
          [](const s::NotDuplicatesAdded& c) -> std::optional<UndoStep> { return s::NotDuplicatesRemoved{c.pairs}; },
          [](const s::NotDuplicatesRemoved& c) -> std::optional<UndoStep> { return s::NotDuplicatesAdded{c.pairs}; },
          [](const s::AuthorNamesAdded& c) -> std::optional<UndoStep> {
            return s::AuthorNamesRemoved{c.rows, c.book_ids};
          },
          [](const s::AuthorNamesRemoved& c) -> std::optional<UndoStep> {
            return s::AuthorNamesAdded{c.rows, c.book_ids};
          },
          [](s::FileMoved c) -> std::optional<UndoStep> {
            std::swap(c.from_book, c.to_book);
            return c;
          },
          [](s::AnnotationsChanged c) -> std::optional<UndoStep> {
            for (auto& change : c.changes) std::swap(change.before, change.after);
            return c;
          },
          [](s::ActivityChanged c) -> std::optional<UndoStep> {
            for (auto& row : c.rows) row = activity_row_swapped(std::move(row));
            return c;
          },
          // Re-created rows cannot be deleted again by a redo safely: the
          // whole entry has no inverse.
          [](const s::BookDeleted&) -> std::optional<UndoStep> { return std::nullopt; },
          [](const s::FileRemoved&) -> std::optional<UndoStep> { return std::nullopt; },
      },
      step);
}

}  // namespace

std::optional<UndoEntry> undo_entry_invert(const UndoEntry& entry) {
  UndoEntry inverse;
  inverse.action = entry.action;
  inverse.number = entry.number;
  for (const BookStep& book : entry.books) inverse.books.push_back(BookStep{book.book_id, book.after, book.before});
  for (const UndoStep& step : entry.steps) {
    auto inverted = step_inverted(step);
    if (!inverted) return std::nullopt;
    inverse.steps.push_back(std::move(*inverted));
  }
  return inverse;
}

std::optional<UndoEntry> undo_entry_invert(UndoEntry&& entry) {
  for (BookStep& book : entry.books) std::swap(book.before, book.after);
  for (UndoStep& step : entry.steps) {
    auto inverted = step_inverted(step);
    if (!inverted) return std::nullopt;
    step = std::move(*inverted);
  }
  return std::move(entry);
}

namespace {

template <class List>
auto find_entry(List& list, std::optional<std::uint64_t> number) {
  if (!number) return list.empty() ? list.end() : std::prev(list.end());
  return std::find_if(list.begin(), list.end(), [&](const UndoEntry& e) { return e.number == *number; });
}

template <class List>
std::optional<std::uint64_t> newest(const List& list) {
  if (list.empty()) return std::nullopt;
  return list.back().number;
}

enum class Direction : std::uint8_t { undo, redo };

// The part both directions share: pick, apply, take the entry out of its
// list unless the apply failed. Answers the taken entry beside the run.
template <class List>
Result<std::pair<UndoRun, std::optional<UndoEntry>>> pick_and_apply(Library& library, List& list,
                                                                    std::optional<std::uint64_t> number) {
  if (auto w = library.require_writable(); !w) return fail(w.error());
  auto keep_in_order = read_keep_in_order(library);
  if (!keep_in_order) return fail(keep_in_order.error());
  auto it = find_entry(list, number);
  if (it == list.end()) return std::pair<UndoRun, std::optional<UndoEntry>>();
  auto outcome = undo_entry_apply(library.writer(), library.root, *it, *keep_in_order, library.fallback_names);
  if (!outcome) return fail(outcome.error());
  UndoEntry taken = std::move(*it);
  list.erase(it);
  UndoRun run;
  run.outcome = std::move(*outcome);
  return std::pair<UndoRun, std::optional<UndoEntry>>(std::move(run), std::move(taken));
}

}  // namespace

Result<UndoRun> library_undo(Library& library, std::optional<std::uint64_t> number) {
  UndoHistory& history = library.undo();
  auto picked = pick_and_apply(library, history.undo, number);
  if (!picked) return fail(picked.error());
  auto& [run, entry] = *picked;
  if (run.outcome && run.outcome->kind == UndoOutcome::Kind::applied) {
    library.archive_needs_writing = true;
    if (auto inverse = undo_entry_invert(std::move(*entry))) {
      history.redo.push_back(std::move(*inverse));
    } else {
      // A change that cannot be redone must not let an older redo run over it.
      history.redo.clear();
    }
    run.newest_other = newest(history.redo);
  }
  clean_trash_folder(library.root, history);
  return std::move(run);
}

Result<UndoRun> library_redo(Library& library, std::optional<std::uint64_t> number) {
  UndoHistory& history = library.undo();
  auto picked = pick_and_apply(library, history.redo, number);
  if (!picked) return fail(picked.error());
  auto& [run, entry] = *picked;
  if (run.outcome && run.outcome->kind == UndoOutcome::Kind::applied) {
    library.archive_needs_writing = true;
    if (auto inverse = undo_entry_invert(std::move(*entry))) {
      inverse->number = ++history.last_number;
      undo_history_push(history, std::move(*inverse));
    }
    run.newest_other = newest(history.undo);
  }
  return std::move(run);
}

}  // namespace tarno::undo
