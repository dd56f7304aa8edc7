#include "reading/bookmarks.h"

#include "query/query_rows.h"
#include "query/query_sql.h"

namespace tarno::reading {

Result<BookmarkPresence> bookmark_presence_read(sql::Database& db, std::int64_t file_id, std::string_view locator) {
  auto st =
      query::prepare_query(db, "SELECT count(*), coalesce(max(locator = ?2), 0) FROM bookmarks WHERE file_id = ?1");
  if (!st) return tl::unexpected(st.error());
  st->bind(1, file_id).bind(2, locator);
  auto row = query::step_row(db, *st);
  if (!row) return tl::unexpected(row.error());
  BookmarkPresence out{st->column_int(0), st->column_int(1) != 0};
  st->reset();
  return out;
}

Result<std::vector<Bookmark>> bookmarks_read(sql::Database& db, std::int64_t file_id) {
  auto st = query::prepare_query(
      db, "SELECT locator, fraction, excerpt, created_at FROM bookmarks WHERE file_id = ?1 ORDER BY fraction, id");
  if (!st) return tl::unexpected(st.error());
  st->bind(1, file_id);
  std::vector<Bookmark> out;
  for (;;) {
    auto more = query::step_row(db, *st);
    if (!more) return tl::unexpected(more.error());
    if (!*more) return out;
    auto locator = query::column_string(*st, 0);
    auto fraction = query::column_optional_number(*st, 1);
    auto excerpt = query::column_string(*st, 2);
    auto created = query::column_string(*st, 3);
    if (!locator) return tl::unexpected(locator.error());
    if (!fraction) return tl::unexpected(fraction.error());
    if (!excerpt) return tl::unexpected(excerpt.error());
    if (!created) return tl::unexpected(created.error());
    out.push_back(Bookmark{std::move(*locator), fraction->value_or(0.0), std::move(*excerpt), std::move(*created)});
  }
}

Result<void> bookmark_add(sql::Database& db, std::int64_t file_id, const Bookmark& bookmark) {
  auto presence = bookmark_presence_read(db, file_id, bookmark.locator);
  if (!presence) return tl::unexpected(presence.error());
  if (presence->exists) return {};
  if (presence->count >= kMaxBookmarksPerFile)
    return tl::unexpected(store::LibraryError::invalid("too many bookmarks"));
  auto st = query::prepare_query(db,
                                 "INSERT INTO bookmarks(file_id, locator, fraction, excerpt, created_at) "
                                 "VALUES (?1, ?2, ?3, ?4, ?5) ON CONFLICT(file_id, locator) DO NOTHING");
  if (!st) return tl::unexpected(st.error());
  st->bind(1, file_id).bind(2, bookmark.locator).bind(3, bookmark.fraction).bind(4, bookmark.excerpt);
  st->bind(5, bookmark.created_at);
  auto ran = query::run_changes(db, *st);
  if (!ran) return tl::unexpected(ran.error());
  return {};
}

Result<void> bookmark_remove(sql::Database& db, std::int64_t file_id, std::string_view locator) {
  auto st = query::prepare_query(db, "DELETE FROM bookmarks WHERE file_id = ?1 AND locator = ?2");
  if (!st) return tl::unexpected(st.error());
  st->bind(1, file_id).bind(2, locator);
  auto ran = query::run_changes(db, *st);
  if (!ran) return tl::unexpected(ran.error());
  return {};
}

}  // namespace tarno::reading
