// Applying a book's undo change.
//
// Invariants:
//   1. A part is written only when target and left differ in it (the
//      recorded action changed it); parts the action did not touch keep
//      whatever they hold now.
//   2. Nothing is written that already holds target's value, and the
//      membership statements change nothing when run twice.
//   3. A later opening of the book survives an undo of its reading state.
#include "undo/book_change_apply.h"

#include <algorithm>
#include <string>
#include <vector>

#include "records/changed_fields.h"
#include "store/library_settings.h"
#include "records/provenance.h"
#include "store/statement_cache.h"
#include "store/time_text.h"
#include "records/write_meta.h"

namespace tarno::undo {
using namespace ::tarno::book;
using namespace ::tarno::store;
using namespace ::tarno::records;
}  // namespace tarno::undo

namespace tarno::undo {
namespace {

template <class T, class Eq>
bool same_list(const std::vector<T>& a, const std::vector<T>& b, Eq eq) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), eq);
}

bool same_people(const std::vector<Contributor>& a, const std::vector<Contributor>& b) {
  return same_list(a, b,
                   [](const Contributor& x, const Contributor& y) { return x.name == y.name && x.role == y.role; });
}

bool same_series(const std::vector<SeriesRef>& a, const std::vector<SeriesRef>& b) {
  return same_list(a, b, [](const SeriesRef& x, const SeriesRef& y) { return x.name == y.name && x.index == y.index; });
}

bool same_identifiers(const std::vector<Identifier>& a, const std::vector<Identifier>& b) {
  return same_list(a, b,
                   [](const Identifier& x, const Identifier& y) { return x.type == y.type && x.value == y.value; });
}

bool same_original(const std::optional<Original>& a, const std::optional<Original>& b) {
  if (!a || !b) return a.has_value() == b.has_value();
  return a->title == b->title && a->language == b->language;
}

// Copies into `work` each field in which target and left differ, and names it.
std::vector<std::string_view> merge_meta(const BookMeta& target, const BookMeta& left, BookMeta& work) {
  std::vector<std::string_view> changed;
  const auto take = [&](bool differs, std::string_view name, auto assign) {
    if (!differs) return;
    assign();
    changed.push_back(name);
  };
  take(target.title != left.title, "title", [&] { work.title = target.title; });
  take(target.title_sort != left.title_sort, "title_sort", [&] { work.title_sort = target.title_sort; });
  take(target.subtitle != left.subtitle, "subtitle", [&] { work.subtitle = target.subtitle; });
  take(target.description != left.description, "description", [&] { work.description = target.description; });
  take(target.publisher != left.publisher, "publisher", [&] { work.publisher = target.publisher; });
  take(target.published != left.published, "published", [&] { work.published = target.published; });
  take(target.rating != left.rating, "rating", [&] { work.rating = target.rating; });
  take(target.favourite != left.favourite, "favourite", [&] { work.favourite = target.favourite; });
  take(!same_people(target.people, left.people), "authors", [&] { work.people = target.people; });
  take(!same_series(target.series, left.series), "series", [&] { work.series = target.series; });
  take(target.tags != left.tags, "tags", [&] { work.tags = target.tags; });
  take(target.languages != left.languages, "languages", [&] { work.languages = target.languages; });
  const bool identifiers = !same_identifiers(target.identifiers, left.identifiers);
  take(identifiers, "identifiers", [&] { work.identifiers = target.identifiers; });
  take(!same_original(target.original, left.original), "original", [&] { work.original = target.original; });
  if (identifiers) changed.push_back("isbn");  // the ISBN keeps a provenance row of its own
  return changed;
}

Result<void> apply_meta(sql::Database& db, const BookStep& change, const BookSnapshot& current, bool keep_in_order,
                        const std::optional<FallbackNames>& fallbacks, LinkWrite links) {
  BookMeta work = current.meta;
  const auto changed = merge_meta(change.before.meta, change.after.meta, work);
  if (book_meta_equal(work, current.meta)) return {};
  if (auto w = write_book_meta(db, change.book_id, current.meta, work, keep_in_order, fallbacks, links); !w) return w;
  for (std::string_view field : changed) {
    if (field == "favourite") continue;
    if (auto r = provenance_field_restore(db, change, field); !r) return r;
  }
  return {};
}

Result<void> run_statement(sql::Database& db, CachedStatement& st) {
  if (auto r = st.run(); !r) return fail(sql_error(db, r.error()));
  return {};
}

Result<void> apply_cover(sql::Database& db, const BookStep& change, const BookSnapshot& current) {
  const auto pair = [](const BookSnapshot& s) { return std::make_pair(s.cover, s.cover_fit); };
  const BookSnapshot& target = change.before;
  if (pair(target) == pair(change.after) || pair(current) == pair(target)) return {};
  auto st = prepare_cached(db,
                           "UPDATE books SET cover = ?2, cover_fit = ?3, modified_at = ?4,\n"
                           "                    revision = revision + 1 WHERE id = ?1");
  if (!st) return fail(st.error());
  st->bind(1, change.book_id).bind(2, target.cover).bind(3, target.cover_fit).bind(4, now_timestamp());
  if (auto r = run_statement(db, *st); !r) return r;
  return provenance_field_restore(db, change, "cover");
}

Result<void> apply_trash(sql::Database& db, const BookStep& change, const BookSnapshot& current) {
  const BookSnapshot& target = change.before;
  // Two trash times of a book that stayed in the trash are no change.
  if (target.trashed_at.has_value() == change.after.trashed_at.has_value()) return {};
  if (current.trashed_at == target.trashed_at) return {};
  auto st = prepare_cached(db, "UPDATE books SET trashed_at = ?2, revision = revision + 1 WHERE id = ?1");
  if (!st) return fail(st.error());
  st->bind(1, change.book_id).bind(2, target.trashed_at);
  return run_statement(db, *st);
}

// The ids of `from` that `other` lacks, in `from`'s order.
std::vector<std::int64_t> missing_from(const std::vector<std::int64_t>& from, const std::vector<std::int64_t>& other) {
  std::vector<std::int64_t> out;
  for (std::int64_t id : from) {
    if (std::find(other.begin(), other.end(), id) == other.end()) out.push_back(id);
  }
  return out;
}

Result<void> apply_collections(sql::Database& db, const BookStep& change) {
  const auto taken_out = missing_from(change.after.collections, change.before.collections);
  const auto put_back = missing_from(change.before.collections, change.after.collections);
  for (std::int64_t id : taken_out) {
    auto st = prepare_cached(db, "DELETE FROM collection_books WHERE collection_id = ?1 AND book_id = ?2");
    if (!st) return fail(st.error());
    st->bind(1, id).bind(2, change.book_id);
    if (auto r = run_statement(db, *st); !r) return r;
  }
  for (std::int64_t id : put_back) {
    auto st = prepare_cached(db,
                             "INSERT OR IGNORE INTO collection_books(collection_id, book_id)\n"
                             "                 SELECT ?1, ?2 WHERE EXISTS(SELECT 1 FROM collections WHERE id = ?1)");
    if (!st) return fail(st.error());
    st->bind(1, id).bind(2, change.book_id);
    if (auto r = run_statement(db, *st); !r) return r;
  }
  if (taken_out.empty() && put_back.empty()) return {};
  return bump_book_revision(db, change.book_id);
}

// ISO-8601 texts compare byte by byte, a prefix first.
bool later(const std::optional<std::string>& a, const std::optional<std::string>& b) { return a && (!b || *a > *b); }

// The reading-state writer stores every state as this application's; a
// state read from a device or a service keeps where it came from.
Result<void> origin_write(sql::Database& db, std::int64_t book_id, const ReadingOrigin& origin) {
  if (origin.kind == ReadingOriginKind::here) return {};
  auto st = prepare_cached(db,
                           "UPDATE reading_state SET origin = ?2, origin_id = ?3, origin_name = ?4 "
                           "WHERE book_id = ?1");
  if (!st) return fail(st.error());
  st->bind(1, book_id).bind(2, origin.kind == ReadingOriginKind::device ? "device" : "service");
  st->bind(3, std::string_view(origin.id)).bind(4, std::string_view(origin.name));
  return run_statement(db, *st);
}

Result<void> apply_reading(sql::Database& db, const BookStep& change, const BookSnapshot& current) {
  const auto& target = change.before.reading;
  const auto& left = change.after.reading;
  if (!target) {
    if (!left || !current.reading) return {};
    if (auto w = write_reading_state(db, change.book_id, std::nullopt, true); !w) return w;
    return bump_book_revision(db, change.book_id);
  }
  if ((left && *left == *target) || (current.reading && *current.reading == *target)) return {};
  ReadingState copy = *target;
  if (current.reading) {
    const auto& opened = current.reading->last_opened_at;
    const std::optional<std::string> left_opened = left ? left->last_opened_at : std::nullopt;
    if (later(opened, left_opened) && later(opened, copy.last_opened_at)) copy.last_opened_at = opened;
  }
  if (auto w = write_reading_state(db, change.book_id, copy, true); !w) return w;
  if (auto o = origin_write(db, change.book_id, copy.origin); !o) return o;
  return bump_book_revision(db, change.book_id);
}

Result<void> apply_positions(sql::Database& db, const BookStep& change, const BookSnapshot& current) {
  const auto& target = change.before.positions;
  if (target == change.after.positions || current.positions == target) return {};
  auto clear =
      prepare_cached(db, "DELETE FROM file_positions WHERE file_id IN (SELECT id FROM files WHERE book_id = ?1)");
  if (!clear) return fail(clear.error());
  clear->bind(1, change.book_id);
  if (auto r = run_statement(db, *clear); !r) return r;
  for (const FilePositionRow& p : target) {
    auto st = prepare_cached(db,
                             "INSERT OR REPLACE INTO file_positions(file_id, locator, fraction, updated_at)\n"
                             "                     SELECT id, ?2, ?3, ?4 FROM files WHERE id = ?1");
    if (!st) return fail(st.error());
    st->bind(1, p.file_id).bind(2, std::string_view(p.locator)).bind(3, p.fraction);
    st->bind(4, std::string_view(p.updated_at));
    if (auto r = run_statement(db, *st); !r) return r;
  }
  return bump_book_revision(db, change.book_id);
}

}  // namespace

Result<void> provenance_field_restore(sql::Database& db, const BookStep& change, std::string_view field) {
  const auto& rows = change.before.provenance;
  const auto found = rows.find(std::string(field));
  if (found == rows.end()) return clear_provenance_field(db, change.book_id, field);
  ProvenanceEntry entry = found->second;
  entry.field = std::string(field);
  return record_provenance(db, change.book_id, entry);
}

Result<void> book_change_apply(sql::Database& db, const BookStep& change, const BookSnapshot& current,
                               bool keep_in_order, const std::optional<FallbackNames>& fallbacks, LinkWrite links) {
  if (auto r = apply_meta(db, change, current, keep_in_order, fallbacks, links); !r) return r;
  if (auto r = apply_cover(db, change, current); !r) return r;
  if (auto r = apply_trash(db, change, current); !r) return r;
  if (auto r = apply_collections(db, change); !r) return r;
  if (auto r = apply_reading(db, change, current); !r) return r;
  return apply_positions(db, change, current);
}

}  // namespace tarno::undo
