#include "library/undo_redo.h"

#include <utility>

namespace tarno::library {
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

}  // namespace tarno::library
