// Collection changes that touch no book.
//
// Invariants:
//   1. Every write runs in the undoable frame with no book ids: one
//      transaction, one collection step (record before, record after), one
//      undo entry; a failure rolls back and records nothing.
//   2. A call that would store what is stored writes nothing, so the
//      collection's revision moves exactly when it changed.
//   3. A smart collection's stored query always has the collection's space
//      as its kind, trash false and a trimmed search.
#include "query/collection_changes.h"

#include <nlohmann/json.hpp>

#include "query/query_rows.h"
#include "store/fsutil.h"
#include "store/library_settings.h"
#include "store/statement_cache.h"
#include "store/time_text.h"

namespace tarno::query {
using namespace ::tarno::store;
using namespace ::tarno::records;
}  // namespace tarno::query

namespace tarno::query {
namespace {

Result<CollectionRecord> existing_collection(sql::Database& db, std::int64_t id) {
  auto record = collection_get(db, id);
  if (!record) return fail(record.error());
  if (!*record) return fail(LibraryError::invalid("no such collection"));
  return std::move(**record);
}

bool cloth_known(std::int64_t cloth) { return collection_mark_normalize(cloth, std::nullopt).cloth.has_value(); }
bool glyph_known(const std::string& glyph) { return collection_mark_normalize(std::nullopt, glyph).glyph.has_value(); }

Result<void> given_mark_check(std::optional<std::int64_t> cloth, const std::optional<std::string>& glyph) {
  if (cloth && !cloth_known(*cloth)) return fail(LibraryError::invalid("no such cloth"));
  if (glyph && !glyph_known(*glyph)) return fail(LibraryError::invalid("no such glyph"));
  return {};
}

// Runs `update` (?1 the id, then `bind` for the rest) and makes the step.
using Binder = std::function<void(sql::Statement&)>;
Result<UndoableOutcome> collection_write(Library& library, UndoHistory& history, UndoAction action, std::int64_t id,
                                         const CollectionRecord& before, std::string_view update, const Binder& bind) {
  return undoable_change(library, history, action, {},
                         [&](sql::Database& db, const std::vector<std::int64_t>&) -> Result<std::vector<UndoStep>> {
                           auto st = prepare_cached(db, update);
                           if (!st) return fail(st.error());
                           st->bind(1, id);
                           bind(*st);
                           if (auto done = run_changes(db, *st); !done) return fail(done.error());
                           auto after = existing_collection(db, id);
                           if (!after) return fail(after.error());
                           return std::vector<UndoStep>{undo_step::CollectionChanged{
                               id, collection_record_to_json(before), collection_record_to_json(*after)}};
                         });
}

void bind_optional(sql::Statement& st, int index, const std::optional<std::int64_t>& value) {
  if (value) {
    st.bind(index, *value);
  } else {
    st.bind_null(index);
  }
}
void bind_optional(sql::Statement& st, int index, const std::optional<std::string>& value) {
  if (value) {
    st.bind(index, std::string_view(*value));
  } else {
    st.bind_null(index);
  }
}

Result<std::string> saved_query_text(const BookQuery& query, BookKind space) {
  auto prepared = smart_query_prepare(query);
  if (!prepared) return fail(prepared.error());
  prepared->kind = space;
  return book_query_serialize(*prepared);
}

}  // namespace

Result<UndoableOutcome> collection_rename(Library& library, UndoHistory& history, std::int64_t id,
                                          std::string_view typed) {
  if (auto w = library.require_writable(); !w) return fail(w.error());
  auto name = validate_collection_name(typed);
  if (!name) return fail(name.error());
  auto before = existing_collection(library.writer(), id);
  if (!before) return fail(before.error());
  if (before->name == *name) return UndoableOutcome{};
  return collection_write(library, history, UndoAction::collection_rename, id, *before,
                          "UPDATE collections SET name = ?2, revision = revision + 1 WHERE id = ?1",
                          [&](sql::Statement& st) { st.bind(2, std::string_view(*name)); });
}

Result<UndoableOutcome> collection_mark_set(Library& library, UndoHistory& history, std::int64_t id,
                                            std::optional<std::int64_t> cloth,
                                            const std::optional<std::string>& glyph) {
  if (auto w = library.require_writable(); !w) return fail(w.error());
  if (auto checked = given_mark_check(cloth, glyph); !checked) return fail(checked.error());
  auto before = existing_collection(library.writer(), id);
  if (!before) return fail(before.error());
  // A part this version cannot show is someone else's choice: keep it unless replaced.
  std::optional<std::int64_t> new_cloth = cloth;
  if (!new_cloth && before->cloth && !cloth_known(*before->cloth)) new_cloth = before->cloth;
  std::optional<std::string> new_glyph = glyph;
  if (!new_glyph && before->glyph && !glyph_known(*before->glyph)) new_glyph = before->glyph;
  if (new_cloth == before->cloth && new_glyph == before->glyph) return UndoableOutcome{};
  return collection_write(library, history, UndoAction::collection_mark, id, *before,
                          "UPDATE collections SET cloth = ?2, glyph = ?3, revision = revision + 1 WHERE id = ?1",
                          [&](sql::Statement& st) {
                            bind_optional(st, 2, new_cloth);
                            bind_optional(st, 3, new_glyph);
                          });
}

Result<SmartCreated> smart_collection_create(Library& library, UndoHistory& history, std::string_view typed,
                                             const BookQuery& query, std::optional<BookKind> space,
                                             std::optional<std::int64_t> cloth,
                                             const std::optional<std::string>& glyph) {
  auto name = validate_collection_name(typed);
  if (!name) return fail(name.error());
  const BookKind kind = space.value_or(query.kind);
  auto text = saved_query_text(query, kind);
  if (!text) return fail(text.error());
  if (auto checked = given_mark_check(cloth, glyph); !checked) return fail(checked.error());
  const std::string uid = random_hex(16);
  const std::string created = now_timestamp();
  if (auto w = library.require_writable(); !w) return fail(w.error());
  SmartCreated made;
  auto outcome = undoable_change(
      library, history, UndoAction::smart_collection_create, {},
      [&](sql::Database& db, const std::vector<std::int64_t>&) -> Result<std::vector<UndoStep>> {
        auto st =
            prepare_cached(db,
                           "INSERT INTO collections(uid, name, kind, book_kind, query, created_at, cloth, glyph)\n"
                           "                 VALUES (?1, ?2, 'smart', ?3, ?4, ?5, ?6, ?7)");
        if (!st) return fail(st.error());
        st->bind(1, std::string_view(uid)).bind(2, std::string_view(*name)).bind(3, book_kind_word(kind));
        st->bind(4, std::string_view(*text)).bind(5, std::string_view(created));
        bind_optional(*st, 6, cloth);
        bind_optional(*st, 7, glyph);
        if (auto done = run_changes(db, *st); !done) return fail(done.error());
        made.id = db.last_insert_rowid();
        auto after = existing_collection(db, made.id);
        if (!after) return fail(after.error());
        return std::vector<UndoStep>{
            undo_step::CollectionChanged{made.id, std::nullopt, collection_record_to_json(*after)}};
      });
  if (!outcome) return fail(outcome.error());
  made.command = outcome->command;
  return made;
}

Result<UndoableOutcome> smart_collection_update(Library& library, UndoHistory& history, std::int64_t id,
                                                std::string_view typed, const BookQuery& query) {
  if (auto w = library.require_writable(); !w) return fail(w.error());
  auto name = validate_collection_name(typed);
  if (!name) return fail(name.error());
  auto before = existing_collection(library.writer(), id);
  if (!before) return fail(before.error());
  if (before->kind != "smart") return fail(LibraryError::invalid("not a smart collection"));
  auto text = saved_query_text(query, before->comic ? BookKind::comic : BookKind::book);
  if (!text) return fail(text.error());
  if (before->name == *name && before->query == *text) return UndoableOutcome{};
  return collection_write(
      library, history, UndoAction::smart_collection_update, id, *before,
      "UPDATE collections SET name = ?2, query = ?3, revision = revision + 1 WHERE id = ?1",
      [&](sql::Statement& st) { st.bind(2, std::string_view(*name)).bind(3, std::string_view(*text)); });
}

Result<std::vector<CollectionHolding>> collections_holding_books(sql::Database& db,
                                                                 const std::vector<std::int64_t>& ids) {
  std::vector<CollectionHolding> out;
  if (ids.empty()) return out;
  auto st = prepare_cached(db,
                           "SELECT cb.collection_id, count(DISTINCT cb.book_id) FROM collection_books cb\n"
                           "  JOIN collections c ON c.id = cb.collection_id\n"
                           " WHERE c.kind = 'manual' AND cb.book_id IN (SELECT value FROM json_each(?1))\n"
                           " GROUP BY cb.collection_id ORDER BY cb.collection_id");
  if (!st) return fail(st.error());
  st->bind(1, nlohmann::json(ids).dump());
  for (;;) {
    auto row = step_row(db, *st);
    if (!row) return fail(row.error());
    if (!*row) break;
    out.push_back({st->column_int(0), st->column_int(1)});
  }
  return out;
}

}  // namespace tarno::query
