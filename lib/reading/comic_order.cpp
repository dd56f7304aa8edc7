#include "reading/comic_order.h"

#include <set>

#include "query/query_rows.h"
#include "records/undo.h"
#include "store/library.h"
#include "store/statement_cache.h"
#include "store/time_text.h"

namespace tarno::reading {
namespace {

using store::LibraryError;
using Changed = std::vector<std::pair<std::int64_t, std::int64_t>>;

std::vector<std::int64_t> first_of_each(const std::vector<std::int64_t>& ids) {
  std::vector<std::int64_t> out;
  std::set<std::int64_t> seen;
  for (std::int64_t id : ids)
    if (seen.insert(id).second) out.push_back(id);
  return out;
}

// Checks that the book is a comic, writes it and appends its new revision.
Result<void> comic_rtl_write_one(sql::Database& db, std::int64_t id, bool rtl, const std::string& now, Changed& out) {
  auto kind = store::prepare_cached(db, "SELECT kind FROM books WHERE id = ?1");
  if (!kind) return tl::unexpected(kind.error());
  kind->bind(1, id);
  auto row = query::step_row(db, *kind);
  if (!row) return tl::unexpected(row.error());
  if (!*row) return tl::unexpected(LibraryError::book_not_found());
  auto word = query::column_optional_string(*kind, 0);
  if (!word) return tl::unexpected(word.error());
  if (*word != "comic") return tl::unexpected(LibraryError::invalid("not a comic"));
  auto update = store::prepare_cached(
      db,
      "UPDATE books SET comic_rtl = ?2, modified_at = ?3, revision = revision + 1 WHERE id = ?1 AND kind = 'comic'");
  if (!update) return tl::unexpected(update.error());
  update->bind(1, id).bind(2, rtl ? 1 : 0).bind(3, now);
  auto ran = query::run_changes(db, *update);
  if (!ran) return tl::unexpected(ran.error());
  if (*ran == 0) return {};
  auto revision = records::book_revision_get(db, id);
  if (!revision) return tl::unexpected(revision.error());
  out.emplace_back(id, *revision);
  return {};
}

}  // namespace

Result<Changed> book_comic_rtl_set(store::Library& library, const std::vector<std::int64_t>& ids, bool rtl) {
  if (auto w = library.require_writable(); !w) return tl::unexpected(w.error());
  if (ids.size() > kMaxComicIds) return tl::unexpected(LibraryError::invalid("too many books"));
  const std::vector<std::int64_t> unique = first_of_each(ids);
  if (unique.empty()) return Changed{};
  const std::string now = store::now_timestamp();
  sql::Database& db = library.writer();
  Changed changed;
  auto done = records::run_in_transaction(db, [&]() -> Result<void> {
    for (std::int64_t id : unique)
      if (auto r = comic_rtl_write_one(db, id, rtl, now, changed); !r) return r;
    return {};
  });
  if (!done) return tl::unexpected(done.error());
  if (!changed.empty()) library.archive_needs_writing = true;
  return changed;
}

Result<SortPos> book_sort_pos_read(sql::Database& db, std::int64_t book_id) {
  auto st = store::prepare_cached(db, "SELECT sort_pos FROM books WHERE id = ?1");
  if (!st) return tl::unexpected(st.error());
  st->bind(1, book_id);
  auto row = query::step_row(db, *st);
  if (!row) return tl::unexpected(row.error());
  if (!*row) return SortPos(NoSuchBook{});
  auto value = query::column_optional_number(*st, 0);
  if (!value) return tl::unexpected(value.error());
  if (!*value) return SortPos(NoSortPos{});
  return SortPos(**value);
}

std::optional<double> book_sort_pos_or_none(sql::Database& db, std::int64_t book_id) {
  auto read = book_sort_pos_read(db, book_id);
  if (!read || !std::holds_alternative<double>(*read)) return std::nullopt;
  return std::get<double>(*read);
}

std::vector<double> sort_positions_after(double anchor, std::size_t n) {
  std::vector<double> out;
  out.reserve(n);
  for (std::size_t k = 0; k < n; ++k) out.push_back(anchor + kSortPosStep * static_cast<double>(k + 1));
  return out;
}

std::vector<double> sort_positions_before(double anchor, std::size_t n) {
  std::vector<double> out;
  out.reserve(n);
  for (std::size_t k = 0; k < n; ++k) out.push_back(anchor - kSortPosStep * static_cast<double>(n - k));
  return out;
}

std::vector<double> sort_positions_between(double low, double step, std::size_t n) {
  std::vector<double> out;
  out.reserve(n);
  for (std::size_t k = 0; k < n; ++k) out.push_back(low + step * static_cast<double>(k + 1));
  return out;
}

Result<std::vector<CollectionWithBooks>> collections_with_books_read(sql::Database& db) {
  std::vector<CollectionWithBooks> out;
  {
    auto st = store::prepare_cached(db, "SELECT id, name FROM collections ORDER BY id");
    if (!st) return tl::unexpected(st.error());
    while (true) {
      auto row = query::step_row(db, *st);
      if (!row) return tl::unexpected(row.error());
      if (!*row) break;
      auto id = query::column_integer(*st, 0);
      if (!id) return tl::unexpected(id.error());
      auto name = query::column_string(*st, 1);
      if (!name) return tl::unexpected(name.error());
      out.push_back(CollectionWithBooks{*id, std::move(*name), {}});
    }
  }
  auto members =
      store::prepare_cached(db, "SELECT book_id FROM collection_books WHERE collection_id = ?1 ORDER BY book_id");
  if (!members) return tl::unexpected(members.error());
  for (CollectionWithBooks& c : out) {
    members->reset();
    members->bind(1, c.id);
    while (true) {
      auto row = query::step_row(db, *members);
      if (!row) return tl::unexpected(row.error());
      if (!*row) break;
      auto book = query::column_integer(*members, 0);
      if (!book) return tl::unexpected(book.error());
      c.book_ids.push_back(*book);
    }
  }
  return out;
}

}  // namespace tarno::reading
