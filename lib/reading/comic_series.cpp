#include "reading/comic_series.h"

#include "store/library_settings.h"
#include "store/statement_cache.h"

namespace tarno::reading {

store::Result<std::vector<std::int64_t>> comic_series_volume_ids_read(sql::Database& db, std::int64_t series_id,
                                                                      std::int64_t limit) {
  auto st = store::prepare_cached(db,
                                  "SELECT b.id FROM book_series s JOIN books b ON b.id = s.book_id\n"
                                  "WHERE s.series_id = ?1 AND b.kind = 'comic' AND b.trashed_at IS NULL\n"
                                  "ORDER BY s.idx IS NULL, s.idx, b.title, b.id LIMIT ?2");
  if (!st) return tl::unexpected(st.error());
  st->bind(1, series_id).bind(2, limit);
  std::vector<std::int64_t> ids;
  while (true) {
    auto row = st->step();
    if (!row) return tl::unexpected(store::sql_error(db, row.error()));
    if (!*row) break;
    ids.push_back(st->column_int(0));
  }
  return ids;
}

store::Result<void> comic_volume_opening_record(sql::Database& db, std::int64_t book_id, bool finished,
                                                const std::string& at) {
  auto st = store::prepare_cached(
      db,
      "INSERT INTO reading_state(book_id, status, last_opened_at, updated_at, started_at)\n"
      "SELECT id, ?2, ?3, ?3, ?3 FROM books WHERE id = ?1\n"
      "ON CONFLICT(book_id) DO UPDATE SET status = CASE WHEN reading_state.status = 'finished' THEN 'finished'\n"
      "ELSE excluded.status END, last_opened_at = excluded.last_opened_at, updated_at = excluded.updated_at,\n"
      "started_at = COALESCE(reading_state.started_at, excluded.started_at), origin = 'here',\n"
      "origin_id = NULL, origin_name = NULL");
  if (!st) return tl::unexpected(st.error());
  st->bind(1, book_id).bind(2, finished ? "finished" : "reading").bind(3, at);
  if (auto r = st->run(); !r) return tl::unexpected(store::sql_error(db, r.error()));
  if (db.changes() == 0) return tl::unexpected(store::LibraryError::book_not_found());
  return {};
}

}  // namespace tarno::reading
