#include "edit/trash.h"

#include "schema/tally_move.h"
#include "store/library_settings.h"
#include "store/time_text.h"

namespace tarno::edit {
using namespace ::tarno::book;
using namespace ::tarno::store;
using namespace ::tarno::records;
}  // namespace tarno::edit

namespace tarno::edit {

namespace {

// The books a move changes, listed once so that the UPDATE and the kept
// counts' grouped change both read the same set.
constexpr std::string_view kMoveSet = "temp.trash_move";

Result<void> move_set_fill(sql::Database& db, const std::vector<std::int64_t>& ids, bool trash) {
  if (auto r = exec_sql(db,
                        "CREATE TEMP TABLE IF NOT EXISTS trash_move (id INTEGER PRIMARY KEY);\n"
                        "DELETE FROM temp.trash_move");
      !r)
    return r;
  auto st = db.prepare(trash ? "INSERT OR IGNORE INTO temp.trash_move(id) "
                               "SELECT id FROM books WHERE id = ?1 AND trashed_at IS NULL"
                             : "INSERT OR IGNORE INTO temp.trash_move(id) "
                               "SELECT id FROM books WHERE id = ?1 AND trashed_at IS NOT NULL");
  if (!st) return fail(sql_error(db, st.error()));
  for (std::int64_t id : ids) {
    st->bind(1, id);
    if (auto r = st->run(); !r) return fail(sql_error(db, r.error()));
    st->reset();
  }
  return {};
}

Result<void> move_set_update(sql::Database& db, bool trash, std::string_view now) {
  auto st = db.prepare(trash ? "UPDATE books SET trashed_at = ?1, revision = revision + 1 "
                               "WHERE id IN (SELECT id FROM temp.trash_move)"
                             : "UPDATE books SET trashed_at = NULL, revision = revision + 1 "
                               "WHERE id IN (SELECT id FROM temp.trash_move)");
  if (!st) return fail(sql_error(db, st.error()));
  if (trash) st->bind(1, now);
  if (auto r = st->run(); !r) return fail(sql_error(db, r.error()));
  return {};
}

}  // namespace

// The kept counts move once for the whole set: their per-book trigger would
// recount every book's authors, tags, formats and the rest row by row.
Result<void> books_trash_set(sql::Database& db, const std::vector<std::int64_t>& ids, bool trash,
                             std::string_view now) {
  if (auto r = move_set_fill(db, ids, trash); !r) return r;
  auto held = schema::tally_trash_hold(db, kMoveSet, trash);
  if (!held) return fail(held.error());
  auto moved = move_set_update(db, trash, now);
  if (*held) {
    auto released = schema::tally_trash_release(db);
    if (moved && !released) moved = fail(released.error());
  }
  if (!moved) return moved;
  return exec_sql(db, "DELETE FROM temp.trash_move");
}

Result<UndoableOutcome> books_trash_change(Library& library, UndoHistory& history, const std::vector<std::int64_t>& ids,
                                           bool trash) {
  const std::string now = now_timestamp();
  auto body = [&](sql::Database& db, const std::vector<std::int64_t>& books) -> Result<std::vector<UndoStep>> {
    if (auto r = books_trash_set(db, books, trash, now); !r) return fail(r.error());
    return std::vector<UndoStep>{};
  };
  // Unknown ids are no error here: an empty result, nothing recorded.
  auto outcome = undoable_change(library, history, trash ? UndoAction::trash : UndoAction::restore, ids, body);
  if (!outcome && outcome.error().kind == LibraryErrorKind::book_not_found) return UndoableOutcome{};
  return outcome;
}

}  // namespace tarno::edit
