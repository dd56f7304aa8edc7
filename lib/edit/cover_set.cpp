#include "edit/cover_set.h"

#include "records/changed_fields.h"
#include "edit/cover_files.h"
#include "edit/cover_sweep_library.h"
#include "store/library_settings.h"
#include "records/provenance.h"
#include "store/time_text.h"

namespace tarno::edit {
using namespace ::tarno::book;
using namespace ::tarno::store;
using namespace ::tarno::records;
}  // namespace tarno::edit

namespace tarno::edit {
namespace {

struct StoredCover {
  std::optional<std::string> cover;
  bool has_fit = false;
};

Result<StoredCover> cover_read(sql::Database& db, std::int64_t book_id) {
  auto st = db.prepare("SELECT cover, cover_fit IS NOT NULL FROM books WHERE id = ?1");
  if (!st) return fail(sql_error(db, st.error()));
  st->bind(1, book_id);
  auto row = st->step();
  if (!row) return fail(sql_error(db, row.error()));
  if (!*row) return fail(LibraryError::internal("book row missing"));
  return StoredCover{st->column_optional_text(0), st->column_int(1) != 0};
}

Result<void> cover_write(sql::Database& db, std::int64_t book_id, const std::optional<std::string>& cover,
                         std::string_view now) {
  auto st = db.prepare(
      "UPDATE books SET cover = ?2, cover_fit = NULL, modified_at = ?3, revision = revision + 1 WHERE id = ?1");
  if (!st) return fail(sql_error(db, st.error()));
  st->bind(1, book_id).bind(2, cover).bind(3, now);
  if (auto r = st->run(); !r) return fail(sql_error(db, r.error()));
  return {};
}

Result<void> cover_change(sql::Database& db, std::int64_t book_id, const std::optional<std::string>& cover,
                          std::string_view now) {
  auto stored = cover_read(db, book_id);
  if (!stored) return fail(stored.error());
  const bool differs = stored->cover != cover;
  if (differs || stored->has_fit) {
    if (auto r = cover_write(db, book_id, cover, now); !r) return r;
  }
  if (!cover) return clear_provenance_field(db, book_id, "cover");
  if (!differs) return {};
  return record_provenance(db, book_id,
                           ProvenanceEntry{"cover", ProvenanceSource::user, std::nullopt, std::string(now)});
}

}  // namespace

Result<UndoableOutcome> book_cover_set(Library& library, UndoHistory& history, std::int64_t book_id,
                                       const std::optional<std::string>& cover) {
  // A key names a file inside the covers folder: anything else could point
  // a later lookup or removal elsewhere.
  if (cover && !is_cover_key(*cover)) return fail(LibraryError::invalid("bad cover key"));
  const std::string now = now_timestamp();
  auto body = [&](sql::Database& db, const std::vector<std::int64_t>& books) -> Result<std::vector<UndoStep>> {
    for (std::int64_t id : books) {
      if (auto r = cover_change(db, id, cover, now); !r) return fail(r.error());
    }
    return std::vector<UndoStep>{};
  };
  auto outcome = undoable_change(library, history, UndoAction::cover, {book_id}, body);
  if (!outcome && outcome.error().kind == LibraryErrorKind::book_not_found) return UndoableOutcome{};
  if (outcome) covers_sweep(library, history);
  return outcome;
}

Result<UndoableOutcome> book_cover_fit(Library& library, UndoHistory& history, std::int64_t book_id, bool crop) {
  const std::string now = now_timestamp();
  const std::optional<std::string> fit = crop ? std::optional<std::string>("crop") : std::nullopt;
  auto body = [&](sql::Database& db, const std::vector<std::int64_t>& books) -> Result<std::vector<UndoStep>> {
    auto st = db.prepare(
        "UPDATE books SET cover_fit = ?2, modified_at = ?3, revision = revision + 1 "
        "WHERE id = ?1 AND cover IS NOT NULL AND cover_fit IS NOT ?2");
    if (!st) return fail(sql_error(db, st.error()));
    for (std::int64_t id : books) {
      st->bind(1, id).bind(2, fit).bind(3, now);
      if (auto r = st->run(); !r) return fail(sql_error(db, r.error()));
      st->reset();
    }
    return std::vector<UndoStep>{};
  };
  return undoable_change(library, history, UndoAction::cover, {book_id}, body);
}

}  // namespace tarno::edit
