#include "records/undo.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <unordered_set>

#include "store/library_settings.h"
#include "store/statement_cache.h"
#include "store/transaction.h"
#include "records/names.h"
#include "records/provenance.h"
#include "records/tag_text_deferral.h"

#include <fmt/format.h>

namespace tarno::records {
using namespace ::tarno::book;
using namespace ::tarno::store;
}  // namespace tarno::records

namespace tarno::records {
namespace {

constexpr std::size_t kMaxBookIds = 100000;

constexpr std::string_view kPositions =
    "SELECT fp.file_id, fp.locator, fp.fraction, fp.updated_at\n"
    "    FROM file_positions fp JOIN files f ON f.id = fp.file_id\n"
    "    WHERE f.book_id = ?1 ORDER BY fp.file_id";

bool same_optional_double(const std::optional<double>& a, const std::optional<double>& b) {
  if (a.has_value() != b.has_value()) return false;
  return !a || *a == *b;
}

bool same_reading(const std::optional<ReadingState>& a, const std::optional<ReadingState>& b) {
  if (a.has_value() != b.has_value()) return false;
  if (!a) return true;
  return a->status == b->status && same_optional_double(a->progress, b->progress) && a->origin == b->origin &&
         a->last_opened_at == b->last_opened_at && a->read_at == b->read_at && a->started_at == b->started_at &&
         a->finished_at == b->finished_at;
}

bool same_positions(const std::vector<FilePositionRow>& a, const std::vector<FilePositionRow>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const FilePositionRow& x, const FilePositionRow& y) {
    return x.file_id == y.file_id && x.locator == y.locator && same_optional_double(x.fraction, y.fraction) &&
           x.updated_at == y.updated_at;
  });
}

std::size_t entry_weight(const UndoEntry& entry) { return entry.books.size() + entry.steps.size(); }

Result<std::vector<std::int64_t>> read_collections(sql::Database& db, std::int64_t book_id) {
  auto st = prepare_cached(db, "SELECT collection_id FROM collection_books WHERE book_id = ?1 ORDER BY collection_id");
  if (!st) return fail(st.error());
  st->bind(1, book_id);
  std::vector<std::int64_t> out;
  while (true) {
    auto row = st->step();
    if (!row) return fail(sql_error(db, row.error()));
    if (!*row) return out;
    out.push_back(st->column_int(0));
  }
}

Result<std::vector<FilePositionRow>> read_positions(sql::Database& db, std::int64_t book_id) {
  auto st = prepare_cached(db, kPositions);
  if (!st) return fail(st.error());
  st->bind(1, book_id);
  std::vector<FilePositionRow> out;
  while (true) {
    auto row = st->step();
    if (!row) return fail(sql_error(db, row.error()));
    if (!*row) return out;
    FilePositionRow p{st->column_int(0), st->column_text(1), std::nullopt, st->column_text(3)};
    const int type = sqlite3_column_type(st->get(), 2);
    if (type == SQLITE_TEXT || type == SQLITE_BLOB) {
      return fail(LibraryError::internal("file position fraction is not a number"));
    }
    if (type != SQLITE_NULL) p.fraction = st->column_double(2);
    out.push_back(std::move(p));
  }
}

Result<std::optional<std::int64_t>> revision_if_present(sql::Database& db, std::int64_t book_id) {
  auto st = prepare_cached(db, "SELECT revision FROM books WHERE id = ?1");
  if (!st) return fail(st.error());
  st->bind(1, book_id);
  auto row = st->step();
  if (!row) return fail(sql_error(db, row.error()));
  if (!*row) return std::optional<std::int64_t>();
  return std::optional<std::int64_t>(st->column_int(0));
}

// Rows of a many-books statement over the JSON array bound to ?1.
template <class Take>
Result<void> snapshot_rows(sql::Database& db, std::string_view text, const std::string& list, Take take) {
  auto st = prepare_cached(db, text);
  if (!st) return fail(st.error());
  st->bind(1, std::string_view(list));
  while (true) {
    auto row = st->step();
    if (!row) return fail(sql_error(db, row.error()));
    if (!*row) return {};
    if (auto taken = take(*st); !taken) return taken;
  }
}

// The snapshots' parts other than metadata, provenance and reading state.
Result<void> read_snapshot_rows(sql::Database& db, const std::string& list,
                                std::unordered_map<std::int64_t, BookSnapshot>& snaps) {
  const auto of = [&](std::int64_t id) -> BookSnapshot* {
    const auto found = snaps.find(id);
    return found == snaps.end() ? nullptr : &found->second;
  };
  auto collections = snapshot_rows(db,
                                   "SELECT book_id, collection_id FROM collection_books "
                                   "WHERE book_id IN (SELECT value FROM json_each(?1)) ORDER BY book_id, collection_id",
                                   list, [&](const sql::Statement& st) -> Result<void> {
                                     if (BookSnapshot* snap = of(st.column_int(0))) {
                                       snap->collections.push_back(st.column_int(1));
                                     }
                                     return {};
                                   });
  if (!collections) return collections;
  return snapshot_rows(db,
                       "SELECT f.book_id, fp.file_id, fp.locator, fp.fraction, fp.updated_at "
                       "FROM file_positions fp JOIN files f ON f.id = fp.file_id "
                       "WHERE f.book_id IN (SELECT value FROM json_each(?1)) ORDER BY f.book_id, fp.file_id",
                       list, [&](const sql::Statement& st) -> Result<void> {
                         BookSnapshot* snap = of(st.column_int(0));
                         if (!snap) return {};
                         FilePositionRow p{st.column_int(1), st.column_text(2), std::nullopt, st.column_text(4)};
                         const int type = sqlite3_column_type(st.get(), 3);
                         if (type == SQLITE_TEXT || type == SQLITE_BLOB) {
                           return fail(LibraryError::internal("file position fraction is not a number"));
                         }
                         if (type != SQLITE_NULL) p.fraction = st.column_double(3);
                         snap->positions.push_back(std::move(p));
                         return {};
                       });
}

// Merges the books the steps touch into the changed list.
Result<void> merge_step_changes(sql::Database& db, const std::vector<UndoStep>& steps,
                                std::vector<ChangedBook>& changed) {
  for (const auto& [id, kind] : undo_steps_book_changes(steps)) {
    auto it = std::find_if(changed.begin(), changed.end(), [id = id](const ChangedBook& c) { return c.book_id == id; });
    if (it != changed.end()) {
      if (kind == BookChangeKind::removed) it->kind = BookChangeKind::removed;
      continue;
    }
    if (kind == BookChangeKind::removed) {
      changed.push_back(ChangedBook{id, kRemovedRevision, kind});
      continue;
    }
    auto revision = revision_if_present(db, id);
    if (!revision) return fail(revision.error());
    if (*revision) changed.push_back(ChangedBook{id, **revision, kind});
  }
  return {};
}

}  // namespace

bool operator==(const BookSnapshot& a, const BookSnapshot& b) {
  return book_meta_equal(a.meta, b.meta) && a.cover == b.cover && a.cover_fit == b.cover_fit &&
         a.trashed_at == b.trashed_at && a.provenance == b.provenance && a.collections == b.collections &&
         same_reading(a.reading, b.reading) && same_positions(a.positions, b.positions);
}

std::string_view undo_action_word(UndoAction action) {
  static constexpr std::string_view kWords[] = {"edit",
                                                "cover",
                                                "trash",
                                                "restore",
                                                "tag_rename",
                                                "tag_merge",
                                                "tag_delete",
                                                "collection_add",
                                                "collection_remove",
                                                "collection_rename",
                                                "collection_mark",
                                                "collection_delete",
                                                "not_duplicates",
                                                "merge",
                                                "reading_sync",
                                                "list_import",
                                                "book_info",
                                                "remove_format",
                                                "annotations",
                                                "clippings_import",
                                                "author_rename",
                                                "author_merge",
                                                "series_rename",
                                                "series_merge",
                                                "smart_collection_create",
                                                "smart_collection_update"};
  const auto index = static_cast<std::size_t>(action);
  return index < std::size(kWords) ? kWords[index] : "edit";
}

Result<std::vector<std::int64_t>> book_ids_dedup(const std::vector<std::int64_t>& ids) {
  if (ids.size() > kMaxBookIds) return fail(LibraryError::invalid("too many books"));
  std::vector<std::int64_t> out;
  out.reserve(ids.size());
  std::unordered_set<std::int64_t> seen;
  for (std::int64_t id : ids) {
    if (seen.insert(id).second) out.push_back(id);
  }
  return out;
}

Result<std::optional<BookSnapshot>> book_snapshot_read(sql::Database& db, std::int64_t book_id) {
  auto st = prepare_cached(db, "SELECT cover, cover_fit, trashed_at FROM books WHERE id = ?1");
  if (!st) return fail(st.error());
  st->bind(1, book_id);
  auto row = st->step();
  if (!row) return fail(sql_error(db, row.error()));
  if (!*row) return std::optional<BookSnapshot>();
  BookSnapshot snap;
  snap.cover = st->column_optional_text(0);
  snap.cover_fit = st->column_optional_text(1);
  snap.trashed_at = st->column_optional_text(2);
  auto meta = read_book_meta(db, book_id);
  if (!meta) return fail(meta.error());
  snap.meta = std::move(*meta);
  auto provenance = provenance_read(db, book_id);
  if (!provenance) return fail(provenance.error());
  for (ProvenanceEntry& e : *provenance) snap.provenance[e.field] = std::move(e);
  auto collections = read_collections(db, book_id);
  if (!collections) return fail(collections.error());
  snap.collections = std::move(*collections);
  auto reading = read_reading_state(db, book_id);
  if (!reading) return fail(reading.error());
  snap.reading = std::move(*reading);
  auto positions = read_positions(db, book_id);
  if (!positions) return fail(positions.error());
  snap.positions = std::move(*positions);
  return std::optional<BookSnapshot>(std::move(snap));
}

Result<std::vector<std::optional<BookSnapshot>>> book_snapshots_read(sql::Database& db,
                                                                     const std::vector<std::int64_t>& ids) {
  std::unordered_map<std::int64_t, BookSnapshot> snaps;
  const std::string list = ids_json(ids);
  auto rows = snapshot_rows(db,
                            "SELECT id, cover, cover_fit, trashed_at FROM books "
                            "WHERE id IN (SELECT value FROM json_each(?1))",
                            list, [&](const sql::Statement& st) -> Result<void> {
                              BookSnapshot& snap = snaps[st.column_int(0)];
                              snap.cover = st.column_optional_text(1);
                              snap.cover_fit = st.column_optional_text(2);
                              snap.trashed_at = st.column_optional_text(3);
                              return {};
                            });
  if (!rows) return fail(rows.error());
  std::vector<std::int64_t> present;
  present.reserve(snaps.size());
  for (std::int64_t id : ids) {
    if (snaps.count(id) != 0) present.push_back(id);
  }
  auto metas = read_book_metas(db, present);
  if (!metas) return fail(metas.error());
  auto provenance = provenance_read_many(db, present);
  if (!provenance) return fail(provenance.error());
  auto reading = read_reading_states(db, present);
  if (!reading) return fail(reading.error());
  for (auto& [id, snap] : snaps) {
    if (auto meta = metas->find(id); meta != metas->end()) snap.meta = std::move(meta->second);
    if (auto rows_of = provenance->find(id); rows_of != provenance->end()) {
      for (ProvenanceEntry& e : rows_of->second) snap.provenance[e.field] = std::move(e);
    }
    if (auto state = reading->find(id); state != reading->end()) snap.reading = std::move(state->second);
  }
  if (auto more = read_snapshot_rows(db, list, snaps); !more) return fail(more.error());
  // Each snapshot is moved to the last place that asks for it, copied only
  // for the earlier places of a repeated id.
  std::unordered_map<std::int64_t, std::size_t> last;
  for (std::size_t i = 0; i < ids.size(); ++i) last[ids[i]] = i;
  std::vector<std::optional<BookSnapshot>> out(ids.size());
  for (std::size_t i = 0; i < ids.size(); ++i) {
    const auto found = snaps.find(ids[i]);
    if (found == snaps.end()) continue;
    out[i] = last[ids[i]] == i ? std::move(found->second) : found->second;
  }
  return out;
}

Result<std::unordered_map<std::int64_t, std::int64_t>> book_revisions_read(sql::Database& db,
                                                                           const std::vector<std::int64_t>& ids) {
  std::unordered_map<std::int64_t, std::int64_t> out;
  if (ids.empty()) return out;
  auto rows = snapshot_rows(db, "SELECT id, revision FROM books WHERE id IN (SELECT value FROM json_each(?1))",
                            ids_json(ids), [&](const sql::Statement& st) -> Result<void> {
                              out[st.column_int(0)] = st.column_int(1);
                              return {};
                            });
  if (!rows) return fail(rows.error());
  return out;
}

Result<std::int64_t> book_revision_get(sql::Database& db, std::int64_t book_id) {
  auto revision = revision_if_present(db, book_id);
  if (!revision) return fail(revision.error());
  if (!*revision) return fail(LibraryError::internal(fmt::format("no book {}", book_id)));
  return **revision;
}

std::vector<std::pair<std::int64_t, BookChangeKind>> undo_steps_book_changes(const std::vector<UndoStep>& steps) {
  using namespace undo_step;
  std::vector<std::pair<std::int64_t, BookChangeKind>> out;
  auto changed = [&](std::int64_t id) { out.emplace_back(id, BookChangeKind::changed); };
  for (const UndoStep& step : steps) {
    if (const auto* deleted = std::get_if<BookDeleted>(&step))
      out.emplace_back(deleted->book_id, BookChangeKind::removed);
    if (const auto* removed = std::get_if<FileRemoved>(&step)) changed(removed->book_id);
    if (const auto* moved = std::get_if<FileMoved>(&step)) {
      changed(moved->from_book);
      changed(moved->to_book);
    }
    if (const auto* added = std::get_if<AuthorNamesAdded>(&step)) {
      for (std::int64_t id : added->book_ids) changed(id);
    }
    if (const auto* gone = std::get_if<AuthorNamesRemoved>(&step)) {
      for (std::int64_t id : gone->book_ids) changed(id);
    }
    if (const auto* notes = std::get_if<AnnotationsChanged>(&step)) {
      std::unordered_set<std::int64_t> seen;
      for (const AnnotationChange& c : notes->changes) {
        if (seen.insert(c.book_id).second) changed(c.book_id);
      }
    }
  }
  return out;
}

std::uint64_t undo_history_push(UndoHistory& history, UndoEntry entry) {
  const std::uint64_t number = entry.number;
  history.undo.push_back(std::move(entry));
  std::size_t total = 0;
  for (const UndoEntry& e : history.undo) total += entry_weight(e);
  while (history.undo.size() > kUndoEntriesMax || (total > kUndoChangesMax && history.undo.size() > 1)) {
    total -= entry_weight(history.undo.front());
    history.undo.pop_front();
  }
  return number;
}

std::optional<std::uint64_t> undo_record(UndoHistory& history, UndoAction action, std::vector<BookStep> books,
                                         std::vector<UndoStep> steps) {
  if (books.empty() && steps.empty()) return std::nullopt;
  history.redo.clear();
  ++history.last_number;
  return undo_history_push(history, UndoEntry{std::move(books), std::move(steps), history.last_number, action});
}

BookChangeKind book_change_kind(const BookSnapshot& before, const BookSnapshot& after) {
  if (!before.trashed_at && after.trashed_at) return BookChangeKind::trashed;
  if (before.trashed_at && !after.trashed_at) return BookChangeKind::restored;
  return BookChangeKind::changed;
}

Result<void> run_in_transaction(sql::Database& db, const std::function<Result<void>()>& work) {
  return store::in_transaction(db, store::TransactionStart::deferred, work);
}

BulkChangeCache::BulkChangeCache(sql::Database& db, std::size_t books) {
  if (books < kBulkChangeBooks) return;
  auto st = db.prepare("PRAGMA cache_size");
  if (!st || !st->step().value_or(false)) return;
  const std::int64_t previous = st->column_int(0);
  if (previous < 0 && -previous >= kBulkChangeCacheKib) return;
  if (!db.exec(fmt::format("PRAGMA cache_size = {}", -kBulkChangeCacheKib)).has_value()) return;
  db_ = &db;
  previous_ = previous;
}

BulkChangeCache::~BulkChangeCache() {
  if (db_) (void)db_->exec(fmt::format("PRAGMA cache_size = {}", previous_));
}

Result<UndoableOutcome> undoable_change(Library& library, UndoHistory& history, UndoAction action,
                                        const std::vector<std::int64_t>& ids, const UndoableBody& body) {
  if (auto writable = library.require_writable(); !writable) return fail(writable.error());
  auto clean = book_ids_dedup(ids);
  if (!clean) return fail(clean.error());
  sql::Database& db = library.writer();
  UndoableOutcome outcome;
  std::vector<BookStep> book_steps;
  std::vector<UndoStep> steps;
  auto work = [&]() -> Result<void> {
    auto before = book_snapshots_read(db, *clean);
    if (!before) return fail(before.error());
    std::vector<std::int64_t> kept;
    std::vector<BookSnapshot> kept_before;
    kept.reserve(clean->size());
    kept_before.reserve(clean->size());
    for (std::size_t i = 0; i < clean->size(); ++i) {
      if (!(*before)[i]) continue;
      kept.push_back((*clean)[i]);
      kept_before.push_back(std::move(*(*before)[i]));
    }
    before->clear();
    if (!clean->empty() && kept.empty()) return fail(LibraryError::book_not_found());
    auto deferral = TagTextDeferral::begin(db, kept.size());
    if (!deferral) return fail(deferral.error());
    auto body_steps = body(db, kept);
    if (!body_steps) return fail(body_steps.error());
    if (auto r = deferral->finish(); !r) return fail(r.error());
    steps = std::move(*body_steps);
    auto after = book_snapshots_read(db, kept);
    if (!after) return fail(after.error());
    std::vector<std::size_t> differ;
    std::vector<std::int64_t> differ_ids;
    for (std::size_t i = 0; i < kept.size(); ++i) {
      if (!(*after)[i] || kept_before[i] == *(*after)[i]) continue;
      differ.push_back(i);
      differ_ids.push_back(kept[i]);
    }
    auto revisions = book_revisions_read(db, differ_ids);
    if (!revisions) return fail(revisions.error());
    outcome.changed.reserve(differ.size());
    book_steps.reserve(differ.size());
    for (std::size_t i : differ) {
      const std::int64_t id = kept[i];
      const auto revision = revisions->find(id);
      if (revision == revisions->end()) return fail(LibraryError::internal(fmt::format("no book {}", id)));
      BookSnapshot& old = kept_before[i];
      BookSnapshot& now = *(*after)[i];
      outcome.changed.push_back(ChangedBook{id, revision->second, book_change_kind(old, now)});
      book_steps.push_back(BookStep{id, std::move(old), std::move(now)});
    }
    return merge_step_changes(db, steps, outcome.changed);
  };
  {
    const BulkChangeCache cache(db, clean->size());
    if (auto done = run_in_transaction(db, work); !done) return fail(done.error());
  }
  if (!outcome.changed.empty() || !steps.empty()) library.archive_needs_writing = true;
  outcome.command = undo_record(history, action, std::move(book_steps), std::move(steps));
  return outcome;
}

void undo_history_clear(Library& library) {
  UndoHistory& history = library.undo();
  history.undo.clear();
  history.redo.clear();
}

}  // namespace tarno::records

namespace tarno::store {

records::UndoHistory& Library::undo() {
  if (!undo_) undo_ = std::make_shared<records::UndoHistory>();
  return *undo_;
}

}  // namespace tarno::store
