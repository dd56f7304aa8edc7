#include "library/undo_apply.h"

#include <algorithm>
#include <functional>
#include <optional>

namespace tarno::library {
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
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](const BookSeriesRef& x, const BookSeriesRef& y) { return x.name == y.name && x.index == y.index; });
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
  return a->status == b->status && a->progress == b->progress && a->origin == b->origin &&
         a->read_at == b->read_at && a->finished_at == b->finished_at && a->started_at == b->started_at;
}

bool reading_status_equal(const std::optional<ReadingState>& a, const std::optional<ReadingState>& b) {
  if (!a || !b) return a.has_value() == b.has_value();
  return a->status == b->status;
}

bool reading_holds(UndoAction action, const BookSnapshot& before, const BookSnapshot& after,
                   const BookSnapshot& now) {
  if (before.reading == after.reading) return true;
  const bool edit_kept_status = action == UndoAction::edit && before.reading && after.reading &&
                                before.reading->status == after.reading->status;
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
         part_holds(before.positions, after.positions, current.positions) && meta_holds(before.meta, after.meta, current.meta) &&
         collections_hold(before, after, current);
}

}  // namespace tarno::library
