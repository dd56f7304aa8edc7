#include "undo/undo_apply.h"

#include <functional>

#include <gtest/gtest.h>

namespace tarno::undo {
using namespace ::tarno::book;
using namespace ::tarno::store;
using namespace ::tarno::records;
}  // namespace tarno::undo

namespace tarno::undo {
namespace {

using Edit = std::function<void(BookSnapshot&)>;

ReadingState reading(ReadingStatus status, double progress, std::string opened = "2024-01-01T00:00:00.000Z") {
  ReadingState r;
  r.status = status;
  r.progress = progress;
  r.last_opened_at = std::move(opened);
  return r;
}

TEST(UndoBookCheck, ConflictRules) {
  struct Case {
    const char* name;
    UndoAction action;
    Edit change;  // what the entry did: before -> after
    Edit since;   // what happened afterwards: after -> current
    bool holds;
  };
  const Edit nothing = [](BookSnapshot&) {};
  const Edit trash = [](BookSnapshot& s) { s.trashed_at = "2024-05-05T00:00:00.000Z"; };
  const Edit title = [](BookSnapshot& s) { s.meta.title = "Edited"; };
  const std::vector<Case> cases = {
      {"nothing happened since", UndoAction::edit, title, nothing, true},
      {"trash, then title edited", UndoAction::trash, trash, title, true},
      {"trash, then restored by hand", UndoAction::trash, trash, [](BookSnapshot& s) { s.trashed_at.reset(); }, false},
      {"trash, then trashed again at another time", UndoAction::trash, trash,
       [](BookSnapshot& s) { s.trashed_at = "2030-01-01T00:00:00.000Z"; }, true},
      {"title edit, then description changed", UndoAction::edit, title,
       [](BookSnapshot& s) { s.meta.description = "new"; }, true},
      {"title edit, then title changed again", UndoAction::edit, title, [](BookSnapshot& s) { s.meta.title = "Other"; },
       false},
      {"people edit, then only a sort changed", UndoAction::edit,
       [](BookSnapshot& s) {
         s.meta.people = {{"Ann", "author", std::nullopt}};
       },
       [](BookSnapshot& s) { s.meta.people[0].sort = "Ann, A"; }, true},
      {"people edit, then role changed", UndoAction::edit,
       [](BookSnapshot& s) {
         s.meta.people = {{"Ann", "author", std::nullopt}};
       },
       [](BookSnapshot& s) { s.meta.people[0].role = "editor"; }, false},
      {"series edit, then index changed", UndoAction::series_merge,
       [](BookSnapshot& s) {
         s.meta.series = {{"S", 1.0}};
       },
       [](BookSnapshot& s) { s.meta.series[0].index = 2.0; }, false},
      {"put into A, then also into B", UndoAction::collection_add,
       [](BookSnapshot& s) {
         s.collections = {1, 5};
       },
       [](BookSnapshot& s) {
         s.collections = {1, 2, 5};
       },
       true},
      {"put into A, then taken out of A", UndoAction::collection_add,
       [](BookSnapshot& s) {
         s.collections = {1, 5};
       },
       [](BookSnapshot& s) {
         s.collections = {2, 5};
       },
       false},
      {"taken out of A, then put back", UndoAction::collection_remove, [](BookSnapshot& s) { s.collections.clear(); },
       [](BookSnapshot& s) { s.collections = {5}; }, false},
      {"taken out of A, then put into B", UndoAction::collection_remove, [](BookSnapshot& s) { s.collections.clear(); },
       [](BookSnapshot& s) { s.collections = {2}; }, true},
      {"reading state, then only opened again", UndoAction::list_import,
       [](BookSnapshot& s) { s.reading = reading(reading_status::finished, 1.0); },
       [](BookSnapshot& s) { s.reading->last_opened_at = "2025-01-01T00:00:00.000Z"; }, true},
      {"reading state, then progress moved", UndoAction::list_import,
       [](BookSnapshot& s) { s.reading = reading(reading_status::finished, 1.0); },
       [](BookSnapshot& s) { s.reading->progress = 0.7; }, false},
      {"reading state removed, then set again", UndoAction::list_import, [](BookSnapshot& s) { s.reading.reset(); },
       [](BookSnapshot& s) { s.reading = reading(reading_status::unread, 0.0); }, false},
      {"edit changed status, then progress moved", UndoAction::edit,
       [](BookSnapshot& s) { s.reading = reading(reading_status::finished, 0.5); },
       [](BookSnapshot& s) { s.reading->progress = 0.9; }, true},
      {"edit changed status, then status changed", UndoAction::edit,
       [](BookSnapshot& s) { s.reading = reading(reading_status::finished, 0.5); },
       [](BookSnapshot& s) { s.reading->status = reading_status::set_aside; }, false},
      {"edit kept status, moved progress, then progress moved", UndoAction::edit,
       [](BookSnapshot& s) { s.reading->progress = 0.6; }, [](BookSnapshot& s) { s.reading->progress = 0.8; }, false},
      {"cover set, then fit hint changed", UndoAction::cover, [](BookSnapshot& s) { s.cover = std::string(64, 'a'); },
       [](BookSnapshot& s) { s.cover_fit = "crop"; }, false},
      {"title edit, then cover changed", UndoAction::edit, title,
       [](BookSnapshot& s) { s.cover = std::string(64, 'b'); }, true},
      {"positions changed, then changed again", UndoAction::reading_sync,
       [](BookSnapshot& s) {
         s.positions = {{1, "a", 0.5, "T1"}};
       },
       [](BookSnapshot& s) { s.positions[0].locator = "b"; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BookStep step;
    step.book_id = 1;
    step.before.meta.title = "Title";
    step.before.reading = reading(reading_status::reading, 0.5);
    step.before.collections = {5};
    step.after = step.before;
    c.change(step.after);
    BookSnapshot current = step.after;
    c.since(current);
    EXPECT_EQ(undo_book_check(c.action, step, current), c.holds);
  }
}

}  // namespace
}  // namespace tarno::undo
