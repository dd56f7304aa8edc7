#include "reading/importer_apply.h"

#include <algorithm>

#include "edit/meta_edit.h"
#include "query/collections.h"
#include "query/query.h"
#include "query/query_rows.h"
#include "reading/outside_apply.h"
#include "reading/reading_state.h"
#include "records/changed_fields.h"
#include "records/layout.h"
#include "records/names.h"
#include "records/person_names.h"
#include "records/write_meta.h"
#include "store/fsutil.h"
#include "store/library.h"
#include "store/time_text.h"
#include "textkey/case.h"

namespace tarno::reading {
namespace {

using records::UndoStep;
using store::LibraryError;

// Manual collections by (book kind word, case-folded name).
using CollectionIndex = std::map<std::pair<std::string, std::string>, std::int64_t>;

std::string folded(std::string_view name) { return textkey::unicode_lower(records::trim_nfc(name)); }

std::size_t char_count(std::string_view text) {
  std::size_t n = 0;
  for (unsigned char c : text) n += (c & 0xC0) != 0x80 ? 1 : 0;
  return n;
}

Result<CollectionIndex> manual_collections(sql::Database& db) {
  auto st = records::prepare_cached_or_fallback(db, "SELECT id, name, book_kind FROM collections WHERE kind = 'manual'",
                                                "SELECT id, name, 'book' FROM collections WHERE kind = 'manual'");
  if (!st) return tl::unexpected(st.error());
  CollectionIndex index;
  while (true) {
    auto row = query::step_row(db, *st);
    if (!row) return tl::unexpected(row.error());
    if (!*row) return index;
    index.try_emplace({st->column_text(2), folded(st->column_text(1))}, st->column_int(0));
  }
}

struct Context {
  sql::Database& db;
  const ImportPlan& plan;
  std::string now;
  bool keep_in_order = false;
  std::optional<store::FallbackNames> fallbacks;
  CollectionIndex collections;
  std::vector<UndoStep> created;
  std::vector<nlohmann::json> activity;
};

edit::MetaEdit edit_of(const ImportRow& row, const ImportPlan& plan) {
  edit::MetaEdit e;
  e.tags_add = row.tags;
  e.identifiers_add = row.identifiers;
  if (row.favourite && plan.take_favourites) e.favourite = true;
  if (row.rating && plan.take_ratings) e.rating = std::optional<int>(*row.rating);
  return e;
}

// True when the book's metadata was written.
Result<bool> apply_metadata(Context& c, std::int64_t id, const ImportRow& row, book::BookKind& kind) {
  const edit::MetaEdit e = edit_of(row, c.plan);
  if (auto checked = edit::book_edit_check(e); !checked) return tl::unexpected(checked.error());
  auto stored = records::read_book_meta(c.db, id);
  if (!stored) return tl::unexpected(stored.error());
  kind = stored->kind;
  book::BookMeta edited = *stored;
  edit::meta_edit_apply(e, edited, 0);
  if (records::book_meta_equal(edited, *stored)) return false;
  if (auto w = records::write_book_meta(c.db, id, *stored, edited, c.keep_in_order, c.fallbacks); !w)
    return tl::unexpected(w.error());
  const std::vector<std::string_view> fields = records::diff_book_meta(edited, *stored);
  if (auto r = records::record_changed_provenance(c.db, id, stored->identifiers, fields); !r)
    return tl::unexpected(r.error());
  for (std::string_view field : fields)
    if (auto r = records::record_provenance(c.db, id, records::user_provenance_entry(field, c.now)); !r)
      return tl::unexpected(r.error());
  return true;
}

Result<std::int64_t> collection_create(Context& c, const std::string& name, std::string_view kind) {
  auto st = records::prepare_cached_or_fallback(
      c.db, "INSERT INTO collections(uid, name, kind, book_kind, created_at) VALUES (?1, ?2, 'manual', ?3, ?4)",
      "INSERT INTO collections(uid, name, kind, created_at) VALUES (?1, ?2, 'manual', ?4)");
  if (!st) return tl::unexpected(st.error());
  const std::string uid = store::random_hex(16);
  // Both forms number their parameters up to ?4, so ?3 binds harmlessly in the older one.
  st->bind(1, std::string_view(uid)).bind(2, std::string_view(name)).bind(3, kind).bind(4, std::string_view(c.now));
  if (auto ran = query::run_changes(c.db, *st); !ran) return tl::unexpected(ran.error());
  const std::int64_t id = c.db.last_insert_rowid();
  auto record = query::collection_get(c.db, id);
  if (!record) return tl::unexpected(record.error());
  if (!*record) return tl::unexpected(LibraryError::internal("created collection not found"));
  c.created.push_back(
      records::undo_step::CollectionChanged{id, std::nullopt, query::collection_record_to_json(**record)});
  return id;
}

// True when the book joined a collection.
Result<bool> apply_collections(Context& c, std::int64_t id, const ImportRow& row, book::BookKind kind) {
  const std::string kind_word(query::book_kind_word(kind));
  bool joined = false;
  for (const std::string& given : row.collections) {
    const std::string name = records::trim_nfc(given);
    if (name.empty() || char_count(name) > kMaxCollectionNameChars) continue;
    const auto key = std::make_pair(kind_word, folded(name));
    auto found = c.collections.find(key);
    if (found == c.collections.end()) {
      auto made = collection_create(c, name, kind_word);
      if (!made) return tl::unexpected(made.error());
      found = c.collections.emplace(key, *made).first;
    }
    auto st =
        store::prepare_cached(c.db, "INSERT OR IGNORE INTO collection_books(collection_id, book_id) VALUES (?1, ?2)");
    if (!st) return tl::unexpected(st.error());
    st->bind(1, found->second).bind(2, id);
    auto ran = query::run_changes(c.db, *st);
    if (!ran) return tl::unexpected(ran.error());
    joined = joined || *ran > 0;
  }
  return joined;
}

// True when the reading state was written.
Result<bool> apply_reading(Context& c, std::int64_t id, const ImportRow& row) {
  if (!row.reading) return false;
  auto live = live_book_reading_state_read(c.db, id);
  if (!live) return tl::unexpected(live.error());
  if (std::holds_alternative<BookGone>(*live)) return false;
  const std::optional<ReadingState>& current = std::get<std::optional<ReadingState>>(*live);
  OutsideReading record = *row.reading;
  record.book_id = id;
  const ReadingChange change = reading_state_update(current, record, c.plan.origin, c.plan.now);
  const bool back = change.kind == ReadingChangeKind::back;
  if (change.kind != ReadingChangeKind::forward && !back) return false;
  if (back && std::find(c.plan.back_books.begin(), c.plan.back_books.end(), id) == c.plan.back_books.end())
    return false;
  if (auto w = reading_state_write(c.db, id, change.state, false); !w) return tl::unexpected(w.error());
  const ReadingState& next = *change.state;
  const bool same = current && current->status == next.status && current->progress == next.progress &&
                    current->read_at == next.read_at;
  if (!back && !same)
    if (auto m = reading_activity_mark(c.db, id, next, c.now, c.activity); !m) return tl::unexpected(m.error());
  return true;
}

Result<void> apply_book(Context& c, std::int64_t id) {
  auto found = c.plan.rows.find(id);
  if (found == c.plan.rows.end()) return {};
  const ImportRow& row = found->second;
  book::BookKind kind = book::BookKind::book;
  auto meta = apply_metadata(c, id, row, kind);
  if (!meta) return tl::unexpected(meta.error());
  auto joined = apply_collections(c, id, row, kind);
  if (!joined) return tl::unexpected(joined.error());
  auto read = apply_reading(c, id, row);
  if (!read) return tl::unexpected(read.error());
  if (*meta || *joined || *read) return records::bump_book_revision(c.db, id);
  return {};
}

}  // namespace

Result<records::UndoableOutcome> importer_records_apply(store::Library& library, const ImportPlan& plan) {
  if (auto w = library.require_writable(); !w) return tl::unexpected(w.error());
  auto ids = records::book_ids_dedup(plan.book_ids);
  if (!ids) return tl::unexpected(ids.error());
  auto keep_in_order = records::read_keep_in_order(library);
  if (!keep_in_order) return tl::unexpected(keep_in_order.error());
  if (ids->empty()) return records::UndoableOutcome{};
  Context c{library.writer(),
            plan,
            store::format_utc_timestamp(plan.now),
            *keep_in_order,
            library.fallback_names,
            {},
            {},
            {}};
  return records::undoable_change(
      library, library.undo(), records::UndoAction::book_info, *ids,
      [&](sql::Database&, const std::vector<std::int64_t>& existing) -> Result<std::vector<UndoStep>> {
        auto index = manual_collections(c.db);
        if (!index) return tl::unexpected(index.error());
        c.collections = std::move(*index);
        for (std::int64_t id : existing)
          if (auto done = apply_book(c, id); !done) return tl::unexpected(done.error());
        std::vector<UndoStep> steps = std::move(c.created);
        if (!c.activity.empty()) steps.push_back(records::undo_step::ActivityChanged{std::move(c.activity)});
        return steps;
      });
}

}  // namespace tarno::reading
