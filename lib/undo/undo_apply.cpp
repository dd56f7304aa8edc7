#include "undo/undo_apply.h"

#include <algorithm>
#include <functional>
#include <optional>
#include <unordered_map>

#include <fmt/format.h>

#include "undo/book_change_apply.h"
#include "query/collections.h"
#include "edit/file_remove.h"
#include "store/library_settings.h"
#include "records/names.h"
#include "records/tag_text_deferral.h"
#include "store/statement_cache.h"
#include "edit/trash_clean.h"
#include "store/trash_files.h"
#include "undo/undo_step_apply.h"

namespace tarno::undo {
using namespace ::tarno::book;
using namespace ::tarno::store;
using namespace ::tarno::records;
using namespace ::tarno::edit;
using namespace ::tarno::query;
}  // namespace tarno::undo

namespace tarno::undo {
namespace {

// A part the entry did not change passes whatever it holds now.
template <class T, class Eq = std::equal_to<T>>
bool part_holds(const T& before, const T& after, const T& current, Eq eq = {}) {
  return eq(before, after) || eq(current, after);
}

bool same_people(const std::vector<BookPerson>& a, const std::vector<BookPerson>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](const BookPerson& x, const BookPerson& y) { return x.name == y.name && x.role == y.role; });
}

bool same_series(const std::vector<BookSeriesRef>& a, const std::vector<BookSeriesRef>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const BookSeriesRef& x, const BookSeriesRef& y) {
    return x.name == y.name && x.index == y.index;
  });
}

bool same_identifiers(const std::vector<BookIdentifier>& a, const std::vector<BookIdentifier>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const BookIdentifier& x, const BookIdentifier& y) {
    return x.type == y.type && x.value == y.value;
  });
}

bool same_original(const std::optional<BookOriginal>& a, const std::optional<BookOriginal>& b) {
  if (!a || !b) return a.has_value() == b.has_value();
  return a->title == b->title && a->language == b->language;
}

bool meta_holds(const BookMeta& before, const BookMeta& after, const BookMeta& now) {
  return part_holds(before.title, after.title, now.title) &&
         part_holds(before.title_sort, after.title_sort, now.title_sort) &&
         part_holds(before.subtitle, after.subtitle, now.subtitle) &&
         part_holds(before.description, after.description, now.description) &&
         part_holds(before.publisher, after.publisher, now.publisher) &&
         part_holds(before.published, after.published, now.published) &&
         part_holds(before.rating, after.rating, now.rating) &&
         part_holds(before.favourite, after.favourite, now.favourite) &&
         part_holds(before.original, after.original, now.original, same_original) &&
         part_holds(before.tags, after.tags, now.tags) &&
         part_holds(before.languages, after.languages, now.languages) &&
         part_holds(before.identifiers, after.identifiers, now.identifiers, same_identifiers) &&
         part_holds(before.series, after.series, now.series, same_series) &&
         part_holds(before.people, after.people, now.people, same_people);
}

bool reading_full_equal(const std::optional<ReadingState>& a, const std::optional<ReadingState>& b) {
  if (!a || !b) return a.has_value() == b.has_value();
  return a->status == b->status && a->progress == b->progress && a->origin == b->origin && a->read_at == b->read_at &&
         a->finished_at == b->finished_at && a->started_at == b->started_at;
}

bool reading_status_equal(const std::optional<ReadingState>& a, const std::optional<ReadingState>& b) {
  if (!a || !b) return a.has_value() == b.has_value();
  return a->status == b->status;
}

bool reading_holds(UndoAction action, const BookSnapshot& before, const BookSnapshot& after, const BookSnapshot& now) {
  if (before.reading == after.reading) return true;
  const bool edit_kept_status =
      action == UndoAction::edit && before.reading && after.reading && before.reading->status == after.reading->status;
  // Reading progress taken from outside (14) and the reading state (15).
  const bool full = action == UndoAction::reading_sync || action == UndoAction::list_import || edit_kept_status;
  return full ? reading_full_equal(now.reading, after.reading) : reading_status_equal(now.reading, after.reading);
}

bool listed(const std::vector<std::int64_t>& ids, std::int64_t id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

bool collections_hold(const BookSnapshot& before, const BookSnapshot& after, const BookSnapshot& now) {
  for (std::int64_t id : after.collections) {
    if (!listed(before.collections, id) && !listed(now.collections, id)) return false;
  }
  for (std::int64_t id : before.collections) {
    if (!listed(after.collections, id) && listed(now.collections, id)) return false;
  }
  return true;
}

}  // namespace

bool undo_book_check(UndoAction action, const BookStep& step, const BookSnapshot& current) {
  const BookSnapshot& before = step.before;
  const BookSnapshot& after = step.after;
  const auto cover = [](const BookSnapshot& s) { return std::make_pair(s.cover, s.cover_fit); };
  const auto in_trash = [](const BookSnapshot& s) { return s.trashed_at.has_value(); };
  return part_holds(cover(before), cover(after), cover(current)) &&
         part_holds(in_trash(before), in_trash(after), in_trash(current)) &&
         reading_holds(action, before, after, current) &&
         part_holds(before.positions, after.positions, current.positions) &&
         meta_holds(before.meta, after.meta, current.meta) && collections_hold(before, after, current);
}

namespace {

namespace s = undo_step;
using Outcome = UndoOutcome;
using Check = std::optional<Outcome>;  // none: the check holds

Check conflict(std::string name) { return Outcome{Outcome::Kind::conflict, {}, {}, std::move(name)}; }
Check gone(std::string name) { return Outcome{Outcome::Kind::gone, {}, {}, std::move(name)}; }

Result<std::optional<std::int64_t>> single_int(sql::Database& db, std::string_view text, std::int64_t id) {
  auto st = prepare_cached(db, text);
  if (!st) return fail(st.error());
  st->bind(1, id);
  auto row = st->step();
  if (!row) return fail(sql_error(db, row.error()));
  if (!*row) return std::optional<std::int64_t>();
  return std::optional<std::int64_t>(st->column_int(0));
}

Result<std::string> title_of(sql::Database& db, std::int64_t book_id) {
  auto title = book_title_get(db, book_id);
  if (!title) return fail(title.error());
  return title->value_or("");
}

// Books the entry re-creates itself: a removed file of such a book passes the
// "book must exist" check, since the book is back before the file's turn.
std::vector<std::int64_t> recreated_books(const std::vector<UndoStep>& steps) {
  std::vector<std::int64_t> ids;
  for (const UndoStep& step : steps) {
    if (const auto* deleted = std::get_if<s::BookDeleted>(&step)) ids.push_back(deleted->book_id);
  }
  return ids;
}

Result<bool> book_present(sql::Database& db, std::int64_t id, const std::vector<std::int64_t>& recreated) {
  if (std::find(recreated.begin(), recreated.end(), id) != recreated.end()) return true;
  auto found = single_int(db, "SELECT 1 FROM books WHERE id = ?1", id);
  if (!found) return fail(found.error());
  return found->has_value();
}

std::string record_name(const std::optional<nlohmann::json>& record) {
  if (!record || !record->is_object() || !record->contains("name") || !(*record)["name"].is_string()) return "";
  return (*record)["name"].get<std::string>();
}

// Deleting a manual collection the change created: its members now must
// all be books of this entry whose snapshots list it.
Result<bool> members_all_from_entry(sql::Database& db, std::int64_t id, const UndoEntry& entry) {
  auto st = prepare_cached(db, "SELECT book_id FROM collection_books WHERE collection_id = ?1");
  if (!st) return fail(st.error());
  st->bind(1, id);
  for (;;) {
    auto row = st->step();
    if (!row) return fail(sql_error(db, row.error()));
    if (!*row) return true;
    const std::int64_t book = st->column_int(0);
    const bool listed_here = std::any_of(entry.books.begin(), entry.books.end(), [&](const BookStep& b) {
      return b.book_id == book && (listed(b.before.collections, id) || listed(b.after.collections, id));
    });
    if (!listed_here) return false;
  }
}

Result<Check> check_collection(sql::Database& db, const s::CollectionChanged& step, const UndoEntry& entry) {
  auto present = collection_get(db, step.collection_id);
  if (!present) return fail(present.error());
  if (step.after && !*present) return gone(record_name(step.after));
  if (!step.after && *present) return conflict(record_name(step.before));
  if (!step.after) return Check();
  auto expected = collection_record_from_json(*step.after);
  if (!expected) return fail(expected.error());
  if (!(**present == *expected)) return conflict((*present)->name);
  if (!step.before && expected->kind == "manual") {
    auto members = members_all_from_entry(db, step.collection_id, entry);
    if (!members) return fail(members.error());
    if (!*members) return conflict(expected->name);
  }
  return Check();
}

Result<Check> check_rename(sql::Database& db, std::string_view table, std::int64_t id, const std::string& expected,
                           const std::string& restore) {
  auto st = prepare_cached(db, fmt::format("SELECT name FROM {} WHERE id = ?1", table));
  if (!st) return fail(st.error());
  st->bind(1, id);
  auto row = st->step();
  if (!row) return fail(sql_error(db, row.error()));
  if (!*row || st->column_text(0) != expected) return conflict(expected);
  auto taken = prepare_cached(db, fmt::format("SELECT 1 FROM {} WHERE name_key = ?1 AND id <> ?2", table));
  if (!taken) return fail(taken.error());
  taken->bind(1, name_fold(restore)).bind(2, id);
  auto other = taken->step();
  if (!other) return fail(sql_error(db, other.error()));
  if (*other) return conflict(expected);
  return Check();
}

Result<Check> check_removed_file(sql::Database& db, const std::filesystem::path& root, const s::FileRemoved& step,
                                 const std::vector<std::int64_t>& recreated) {
  auto record = removed_file_record(step);
  if (!record) return fail(record.error());
  const std::string title = record->title.value_or("");
  auto book = book_present(db, step.book_id, recreated);
  if (!book) return fail(book.error());
  if (!*book) return gone(title);
  auto file = single_int(db, "SELECT 1 FROM files WHERE id = ?1", step.file_id);
  if (!file) return fail(file.error());
  if (*file) return conflict(title);
  if (!step.trash_name) return Check();
  std::error_code ec;
  const auto copy = std::filesystem::symlink_status(trash_folder(root) / *step.trash_name, ec);
  if (ec || copy.type() != std::filesystem::file_type::regular) return gone(title);
  auto place = library_file_path_check(root, record->path);
  if (!place) return fail(place.error());
  if (*place) return conflict(title);
  return Check();
}

Result<Check> check_file_move(sql::Database& db, const s::FileMoved& step) {
  // Undoing moves the file from the book it went to back to the one it left.
  auto owner = single_int(db, "SELECT book_id FROM files WHERE id = ?1", step.file_id);
  if (!owner) return fail(owner.error());
  if (!*owner) {
    auto title = title_of(db, step.to_book);
    if (!title) return fail(title.error());
    return gone(*title);
  }
  if (**owner == step.to_book) return Check();
  auto title = title_of(db, **owner);
  if (!title) return fail(title.error());
  return conflict(*title);
}

Result<Check> check_annotations(sql::Database& db, const s::AnnotationsChanged& step) {
  for (const s::AnnotationChange& change : step.changes) {
    auto book = book_title_get(db, change.book_id);
    if (!book) return fail(book.error());
    if (!*book) return gone("");
    auto now = annotation_read(db, change.annotation_id);
    if (!now) return fail(now.error());
    std::optional<AnnotationRow> expected;
    if (change.after) {
      auto row = annotation_row_from_json(*change.after);
      if (!row) return fail(row.error());
      expected = std::move(*row);
    }
    if (*now != expected) return conflict(**book);
  }
  return Check();
}

Result<Check> check_step(sql::Database& db, const std::filesystem::path& root, const UndoStep& step,
                         const UndoEntry& entry, const std::vector<std::int64_t>& recreated) {
  if (const auto* c = std::get_if<s::CollectionChanged>(&step)) return check_collection(db, *c, entry);
  if (const auto* c = std::get_if<s::TagRename>(&step)) {
    return check_rename(db, "tags", c->tag_id, c->name_after, c->name_before);
  }
  if (const auto* c = std::get_if<s::AuthorRename>(&step)) {
    return check_rename(db, "authors", c->id, c->name_after, c->name_before);
  }
  if (const auto* c = std::get_if<s::SeriesRename>(&step)) {
    return check_rename(db, "series", c->id, c->name_after, c->name_before);
  }
  if (const auto* c = std::get_if<s::BookDeleted>(&step)) {
    auto found = single_int(db, "SELECT 1 FROM books WHERE id = ?1", c->book_id);
    if (!found) return fail(found.error());
    if (!*found) return Check();
    auto record = merged_book_record(*c);
    if (!record) return fail(record.error());
    return conflict(record->title);
  }
  if (const auto* c = std::get_if<s::FileRemoved>(&step)) return check_removed_file(db, root, *c, recreated);
  if (const auto* c = std::get_if<s::FileMoved>(&step)) return check_file_move(db, *c);
  if (const auto* c = std::get_if<s::AnnotationsChanged>(&step)) return check_annotations(db, *c);
  return Check();
}

// One entry per book in order of first appearance; a later kind other than
// changed replaces the kept one; books without a row are dropped.
Result<std::vector<ChangedBook>> changed_list(sql::Database& db,
                                              const std::vector<std::pair<std::int64_t, BookChangeKind>>& seen) {
  std::vector<ChangedBook> out;
  std::unordered_map<std::int64_t, std::size_t> at;
  std::vector<std::int64_t> ids;
  for (const auto& [id, kind] : seen) {
    const auto [it, added] = at.try_emplace(id, out.size());
    if (added) {
      out.push_back(ChangedBook{id, 0, kind});
      ids.push_back(id);
    } else if (kind != BookChangeKind::changed) {
      out[it->second].kind = kind;
    }
  }
  auto revisions = book_revisions_read(db, ids);
  if (!revisions) return fail(revisions.error());
  std::vector<ChangedBook> kept;
  for (ChangedBook& c : out) {
    const auto revision = revisions->find(c.book_id);
    if (revision == revisions->end()) continue;
    c.revision = revision->second;
    kept.push_back(c);
  }
  return kept;
}

struct ApplyContext {
  sql::Database& db;
  const std::filesystem::path& root;
  const UndoEntry& entry;
  bool keep_in_order;
  const std::optional<FallbackNames>& fallbacks;
  std::vector<FileMoveBack> moved;
};

Result<Outcome> checked_apply(ApplyContext& ctx) {
  const auto ordered = undo_steps_ordered(ctx.entry.steps);
  const auto recreated = recreated_books(ctx.entry.steps);
  for (const UndoStep* step : ordered) {
    auto check = check_step(ctx.db, ctx.root, *step, ctx.entry, recreated);
    if (!check) return fail(check.error());
    if (*check) return std::move(**check);
  }
  std::vector<std::int64_t> ids;
  ids.reserve(ctx.entry.books.size());
  for (const BookStep& book : ctx.entry.books) ids.push_back(book.book_id);
  auto read = book_snapshots_read(ctx.db, ids);
  if (!read) return fail(read.error());
  std::vector<BookSnapshot> currents;
  currents.reserve(ids.size());
  for (std::size_t i = 0; i < ids.size(); ++i) {
    const BookStep& book = ctx.entry.books[i];
    std::optional<BookSnapshot>& current = (*read)[i];
    if (!current) return *gone(book.after.meta.title);
    if (!undo_book_check(ctx.entry.action, book, *current)) return *conflict(current->meta.title);
    currents.push_back(std::move(*current));
  }
  std::vector<std::pair<std::int64_t, BookChangeKind>> seen;
  for (const UndoStep* step : ordered) {
    if (auto r = undo_step_apply(ctx.db, ctx.root, *step, ctx.keep_in_order, &ctx.moved); !r) return fail(r.error());
    for (auto [id, kind] : undo_steps_book_changes({*step})) {
      seen.emplace_back(id, kind == BookChangeKind::removed ? BookChangeKind::restored : kind);
    }
  }
  // Without steps nothing but these writes touches the books after their
  // current states were read, and each write touches only its own book's
  // links: the lists a write leaves alone may keep their rows.
  const LinkWrite links = ctx.entry.steps.empty() ? LinkWrite::changed : LinkWrite::all;
  for (std::size_t i = 0; i < ctx.entry.books.size(); ++i) {
    const BookStep& book = ctx.entry.books[i];
    if (auto r = book_change_apply(ctx.db, book, currents[i], ctx.keep_in_order, ctx.fallbacks, links); !r) {
      return fail(r.error());
    }
    // From the state the entry left to the one it goes back to.
    seen.emplace_back(book.book_id, book_change_kind(book.after, book.before));
  }
  auto changed = changed_list(ctx.db, seen);
  if (!changed) return fail(changed.error());
  return Outcome{Outcome::Kind::applied, {}, std::move(*changed), {}};
}

}  // namespace

std::vector<const UndoStep*> undo_steps_ordered(const std::vector<UndoStep>& steps) {
  std::vector<const UndoStep*> ordered;
  for (const UndoStep& step : steps) {
    if (std::holds_alternative<s::BookDeleted>(step)) ordered.push_back(&step);
  }
  for (const UndoStep& step : steps) {
    if (std::holds_alternative<s::CollectionChanged>(step)) ordered.push_back(&step);
  }
  for (const UndoStep& step : steps) {
    if (!std::holds_alternative<s::BookDeleted>(step) && !std::holds_alternative<s::CollectionChanged>(step)) {
      ordered.push_back(&step);
    }
  }
  return ordered;
}

Result<UndoOutcome> undo_entry_apply(sql::Database& db, const std::filesystem::path& root, const UndoEntry& entry,
                                     bool keep_in_order, const std::optional<FallbackNames>& fallbacks) {
  const BulkChangeCache cache(db, entry.books.size());
  if (auto begun = db.exec("BEGIN"); !begun) return fail(sql_error(db, begun.error()));
  ApplyContext ctx{db, root, entry, keep_in_order, fallbacks, {}};
  auto deferral = TagTextDeferral::begin(db, entry.books.size());
  Result<Outcome> outcome = fail(deferral ? LibraryError::internal("not applied") : deferral.error());
  if (deferral) outcome = checked_apply(ctx);
  if (deferral && outcome && outcome->kind == Outcome::Kind::applied) {
    if (auto r = deferral->finish(); !r) outcome = fail(r.error());
  }
  if (outcome && outcome->kind == Outcome::Kind::applied) {
    if (auto committed = db.exec("COMMIT"); !committed) outcome = fail(sql_error(db, committed.error()));
  }
  if (!outcome || outcome->kind != Outcome::Kind::applied) {
    if (!sqlite3_get_autocommit(db.get())) (void)db.exec("ROLLBACK");
    file_moves_undo(ctx.moved);
  }
  if (outcome) outcome->action = entry.action;
  return outcome;
}

}  // namespace tarno::undo
