#include "edit/name_rename.h"

#include <fmt/format.h>

#include "records/changed_fields.h"
#include "store/library_settings.h"
#include "store/statement_cache.h"
#include "store/time_text.h"

namespace tarno::edit {
using namespace ::tarno::book;
using namespace ::tarno::store;
using namespace ::tarno::records;
}  // namespace tarno::edit

namespace tarno::edit {
namespace {

enum class Renamed : std::uint8_t { series, author, tag };

struct RenamePlan {
  Renamed what;
  std::int64_t id;
  std::string name;
  std::string name_key;
  bool keep_in_order;
  std::optional<FallbackNames> fallbacks;
  std::string now;
  UndoStep step;
};

Result<void> run(sql::Database& db, std::string_view text, const std::function<void(sql::Statement&)>& bind) {
  auto st = prepare_cached(db, text);
  if (!st) return fail(st.error());
  bind(*st);
  if (auto r = st->run(); !r) return fail(sql_error(db, r.error()));
  return {};
}

Result<void> update_row(sql::Database& db, const RenamePlan& plan) {
  // The table names are fixed texts of this file.
  const char* text =
      plan.what == Renamed::series   ? "UPDATE series SET name = ?2, sort = NULL, name_key = ?3 WHERE id = ?1"
      : plan.what == Renamed::author ? "UPDATE authors SET name = ?2, sort = NULL, name_key = ?3 WHERE id = ?1"
                                     : "UPDATE tags SET name = ?2, name_key = ?3 WHERE id = ?1";
  return run(db, text, [&](sql::Statement& st) { st.bind(1, plan.id).bind(2, plan.name).bind(3, plan.name_key); });
}

// The book update and its provenance; gives the metadata read for authors.
Result<void> update_book(sql::Database& db, const RenamePlan& plan, std::int64_t book_id) {
  if (plan.what == Renamed::author) {
    auto meta = read_book_meta(db, book_id);
    if (!meta) return fail(meta.error());
    if (auto r =
            run(db, "UPDATE books SET modified_at = ?2, match_key = ?3, revision = revision + 1 WHERE id = ?1",
                [&](sql::Statement& st) { st.bind(1, book_id).bind(2, plan.now).bind(3, match_key_for_book(*meta)); });
        !r) {
      return r;
    }
    return record_provenance(db, book_id, ProvenanceEntry{"authors", ProvenanceSource::user, std::nullopt, plan.now});
  }
  const std::string when = plan.what == Renamed::tag ? now_timestamp() : plan.now;
  if (auto r = run(db, "UPDATE books SET modified_at = ?2, revision = revision + 1 WHERE id = ?1",
                   [&](sql::Statement& st) { st.bind(1, book_id).bind(2, when); });
      !r) {
    return r;
  }
  if (plan.what == Renamed::tag) {
    return record_provenance(db, book_id, ProvenanceEntry{"tags", ProvenanceSource::user, std::nullopt, std::nullopt});
  }
  return record_provenance(db, book_id, ProvenanceEntry{"series", ProvenanceSource::user, std::nullopt, plan.now});
}

Result<UndoableOutcome> rename_store(Library& library, UndoHistory& history, const std::vector<std::int64_t>& ids,
                                     RenamePlan plan, UndoAction action) {
  auto body = [&](sql::Database& db, const std::vector<std::int64_t>& books) -> Result<std::vector<UndoStep>> {
    const bool places = plan.what != Renamed::tag && plan.keep_in_order;
    std::vector<std::optional<BookPlace>> before;
    if (places) {
      auto collected = book_stems_collect(db, books, plan.fallbacks);
      if (!collected) return fail(collected.error());
      before = std::move(*collected);
    }
    if (auto r = update_row(db, plan); !r) return fail(r.error());
    for (std::size_t i = 0; i < books.size(); ++i) {
      if (auto r = update_book(db, plan, books[i]); !r) return fail(r.error());
      if (!places) continue;
      auto meta = read_book_meta(db, books[i]);
      if (!meta) return fail(meta.error());
      if (book_file_stem(book_place_source(*meta), plan.fallbacks) == before[i]) continue;
      if (auto r = enqueue_book_renames(db, books[i]); !r) return fail(r.error());
    }
    return std::vector<UndoStep>{std::move(plan.step)};
  };
  return undoable_change(library, history, action, ids, body);
}

}  // namespace

Result<std::vector<std::optional<BookPlace>>> book_stems_collect(sql::Database& db,
                                                                 const std::vector<std::int64_t>& book_ids,
                                                                 const std::optional<FallbackNames>& fallbacks) {
  std::vector<std::optional<BookPlace>> places;
  places.reserve(book_ids.size());
  for (std::int64_t id : book_ids) {
    auto meta = read_book_meta(db, id);
    if (!meta) return fail(meta.error());
    places.push_back(book_file_stem(book_place_source(*meta), fallbacks));
  }
  return places;
}

Result<UndoableOutcome> series_rename_store(Library& library, UndoHistory& history,
                                            const std::vector<std::int64_t>& book_ids, RenameRequest request) {
  undo_step::SeriesRename step;
  step.id = request.id;
  step.sort_before = request.old_sort;
  step.name_before = request.old_name;
  step.name_after = request.name;
  RenamePlan plan{Renamed::series,       request.id,
                  request.name,          request.name_key,
                  request.keep_in_order, request.naming_fallbacks,
                  request.now,           UndoStep{std::move(step)}};
  return rename_store(library, history, book_ids, std::move(plan), UndoAction::series_rename);
}

Result<UndoableOutcome> author_rename_store(Library& library, UndoHistory& history,
                                            const std::vector<std::int64_t>& book_ids, RenameRequest request) {
  undo_step::AuthorRename step;
  step.id = request.id;
  step.sort_before = request.old_sort;
  step.name_before = request.old_name;
  step.name_after = request.name;
  RenamePlan plan{Renamed::author,       request.id,
                  request.name,          request.name_key,
                  request.keep_in_order, request.naming_fallbacks,
                  request.now,           UndoStep{std::move(step)}};
  return rename_store(library, history, book_ids, std::move(plan), UndoAction::author_rename);
}

Result<UndoableOutcome> tag_rename_store(Library& library, UndoHistory& history,
                                         const std::vector<std::int64_t>& book_ids, TagRenameRequest request) {
  undo_step::TagRename step{request.id, request.old_name, request.name};
  RenamePlan plan{Renamed::tag, request.id,   request.name, request.name_key,
                  false,        std::nullopt, "",           UndoStep{std::move(step)}};
  return rename_store(library, history, book_ids, std::move(plan), UndoAction::tag_rename);
}

}  // namespace tarno::edit
