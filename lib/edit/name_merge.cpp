#include "edit/name_merge.h"

#include <algorithm>
#include <utility>

#include "records/book_record.h"
#include "records/changed_fields.h"
#include "records/layout.h"
#include "records/names.h"
#include "records/other_names.h"
#include "store/time_text.h"
#include "records/write_meta.h"

namespace tarno::edit {
using namespace ::tarno::book;
using namespace ::tarno::store;
using namespace ::tarno::records;
}  // namespace tarno::edit

namespace tarno::edit {
namespace {

enum class MergeKind { series, authors };

bool same_series(const std::vector<BookSeriesRef>& a, const std::vector<BookSeriesRef>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const BookSeriesRef& x, const BookSeriesRef& y) {
    return x.name == y.name && x.index == y.index;
  });
}

bool same_people(const std::vector<BookPerson>& a, const std::vector<BookPerson>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const BookPerson& x, const BookPerson& y) {
    return x.name == y.name && x.role == y.role && x.sort == y.sort;
  });
}

// Rewrites one book's list and records the change as the user's.
Result<void> book_merge(sql::Database& db, std::int64_t book_id, MergeKind kind, const MergeRequest& request) {
  auto stored = read_book_meta(db, book_id);
  if (!stored) return fail(stored.error());
  BookMeta merged = *stored;
  bool changed = false;
  if (kind == MergeKind::series) {
    merged.series = series_list_merge(stored->series, request);
    changed = !same_series(merged.series, stored->series);
  } else {
    merged.people = people_list_merge(stored->people, request);
    changed = !same_people(merged.people, stored->people);
  }
  if (!changed) return {};
  if (auto w = write_book_meta(db, book_id, *stored, merged, request.keep_in_order, request.naming_fallbacks); !w) {
    return w;
  }
  const char* field = kind == MergeKind::series ? "series" : "authors";
  return record_provenance(db, book_id, ProvenanceEntry{field, ProvenanceSource::user, std::nullopt, request.now});
}

Result<UndoableOutcome> merge_books(Library& library, UndoHistory& history, const std::vector<std::int64_t>& book_ids,
                                    const MergeRequest& request, MergeKind kind) {
  auto body = [&](sql::Database& db, const std::vector<std::int64_t>& books) -> Result<std::vector<UndoStep>> {
    for (std::int64_t id : books) {
      if (auto r = book_merge(db, id, kind, request); !r) return fail(r.error());
    }
    return std::vector<UndoStep>{};
  };
  const UndoAction action = kind == MergeKind::series ? UndoAction::series_merge : UndoAction::author_merge;
  return undoable_change(library, history, action, book_ids, body);
}

Result<UndoableOutcome> merge_store(Library& library, UndoHistory& history, const std::vector<std::int64_t>& ids,
                                    std::int64_t target, MergeKind kind) {
  if (auto w = library.require_writable(); !w) return fail(w.error());
  auto sources = name_ids_normalise(ids);
  if (!sources) return fail(sources.error());
  std::erase(*sources, target);
  sql::Database& db = library.writer();
  auto read_name = [&](std::int64_t id) {
    return kind == MergeKind::series ? series_name_read(db, id) : author_name_read(db, id);
  };
  auto target_row = read_name(target);
  if (!target_row) return fail(target_row.error());
  MergeRequest request;
  request.target_name = target_row->name;
  if (kind == MergeKind::authors) request.target_sort = target_row->sort;
  for (std::int64_t id : *sources) {
    auto row = read_name(id);
    if (!row) return fail(row.error());
    request.source_keys.insert(name_fold(row->name));
  }
  auto books = kind == MergeKind::series ? series_book_ids_read(db, *sources) : author_book_ids_read(db, *sources);
  if (!books) return fail(books.error());
  if (books->empty()) return UndoableOutcome{};
  auto keep = read_keep_in_order(library);
  if (!keep) return fail(keep.error());
  request.keep_in_order = *keep;
  request.naming_fallbacks = library.fallback_names;
  request.now = now_timestamp();
  return merge_books(library, history, *books, request, kind);
}

}  // namespace

std::vector<BookSeriesRef> series_list_renamed(
    const std::vector<BookSeriesRef>& series,
    const std::function<std::optional<std::string>(const std::string&)>& rename) {
  std::vector<BookSeriesRef> out;
  std::vector<std::string> keys;  // name_fold of each kept entry
  for (const BookSeriesRef& entry : series) {
    BookSeriesRef next = entry;
    if (auto renamed = rename(name_fold(entry.name))) next.name = std::move(*renamed);
    std::string key = name_fold(next.name);
    const auto seen = std::find(keys.begin(), keys.end(), key);
    if (seen == keys.end()) {
      keys.push_back(std::move(key));
      out.push_back(std::move(next));
      continue;
    }
    BookSeriesRef& first = out[static_cast<std::size_t>(seen - keys.begin())];
    if (!first.index && next.index) first.index = next.index;
  }
  return out;
}

std::vector<BookSeriesRef> series_list_merge(const std::vector<BookSeriesRef>& series, const MergeRequest& request) {
  return series_list_renamed(series, [&](const std::string& key) -> std::optional<std::string> {
    if (request.source_keys.contains(key)) return request.target_name;
    return std::nullopt;
  });
}

std::vector<BookPerson> people_list_merge(const std::vector<BookPerson>& people, const MergeRequest& request) {
  std::vector<BookPerson> out;
  std::vector<std::pair<std::string, std::string>> seen;  // (folded name, role)
  for (const BookPerson& person : people) {
    BookPerson next = person;
    if (request.source_keys.contains(name_fold(person.name))) {
      next.name = request.target_name;
      next.sort = request.target_sort;
    }
    std::pair<std::string, std::string> identity{name_fold(next.name), next.role};
    if (std::find(seen.begin(), seen.end(), identity) != seen.end()) continue;
    seen.push_back(std::move(identity));
    out.push_back(std::move(next));
  }
  return out;
}

Result<UndoableOutcome> series_merge_books(Library& library, UndoHistory& history,
                                           const std::vector<std::int64_t>& book_ids, const MergeRequest& request) {
  return merge_books(library, history, book_ids, request, MergeKind::series);
}

Result<UndoableOutcome> author_merge_books(Library& library, UndoHistory& history,
                                           const std::vector<std::int64_t>& book_ids, const MergeRequest& request) {
  return merge_books(library, history, book_ids, request, MergeKind::authors);
}

Result<UndoableOutcome> series_merge_store(Library& library, UndoHistory& history, const std::vector<std::int64_t>& ids,
                                           std::int64_t target) {
  return merge_store(library, history, ids, target, MergeKind::series);
}

Result<UndoableOutcome> author_merge_store(Library& library, UndoHistory& history, const std::vector<std::int64_t>& ids,
                                           std::int64_t target) {
  return merge_store(library, history, ids, target, MergeKind::authors);
}

}  // namespace tarno::edit
