#include "edit/trash.h"

#include "store/library_settings.h"
#include "store/time_text.h"

namespace tarno::edit {
using namespace ::tarno::book;
using namespace ::tarno::store;
using namespace ::tarno::records;
}  // namespace tarno::edit

namespace tarno::edit {

Result<void> books_trash_set(sql::Database& db, const std::vector<std::int64_t>& ids, bool trash,
                             std::string_view now) {
  auto st = db.prepare(trash ? "UPDATE books SET trashed_at = ?2, revision = revision + 1 "
                               "WHERE id = ?1 AND trashed_at IS NULL"
                             : "UPDATE books SET trashed_at = NULL, revision = revision + 1 "
                               "WHERE id = ?1 AND trashed_at IS NOT NULL");
  if (!st) return fail(sql_error(db, st.error()));
  for (std::int64_t id : ids) {
    st->bind(1, id);
    if (trash) st->bind(2, now);
    if (auto r = st->run(); !r) return fail(sql_error(db, r.error()));
    st->reset();
  }
  return {};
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
