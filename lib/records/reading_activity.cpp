#include "records/reading_activity.h"

#include "store/library.h"
#include "store/library_settings.h"
#include "store/statement_cache.h"
#include "store/time_text.h"

namespace tarno::records {
using namespace ::tarno::store;
}  // namespace tarno::records

namespace tarno::records {

Result<int> reading_activity_record(sql::Database& db, std::string_view day, std::int64_t book_id,
                                    std::string_view kind, std::string_view origin, std::uint32_t seconds,
                                    std::optional<std::string_view> narrator, std::string_view now) {
  auto exists = table_exists(db, "reading_activity");
  if (!exists) return fail(exists.error());
  if (!*exists) return 0;
  std::optional<std::string> voice;
  if (narrator) {
    std::string cleaned = clean_display_text(*narrator);
    if (!cleaned.empty()) voice = std::move(cleaned);
  }
  std::string where = clean_display_text(origin);
  if (where.empty()) where = "here";
  auto st = prepare_cached(db,
                           "INSERT INTO reading_activity(day, book_id, kind, origin, seconds, events, narrator, "
                           "updated_at)\n"
                           "SELECT ?1, id, ?3, ?4, ?5, 1, ?6, ?7 FROM books WHERE id = ?2\n"
                           "ON CONFLICT(day, book_id, kind, origin) DO UPDATE SET\n"
                           "seconds = reading_activity.seconds + excluded.seconds,\n"
                           "events = reading_activity.events + 1,\n"
                           "narrator = COALESCE(excluded.narrator, reading_activity.narrator),\n"
                           "updated_at = excluded.updated_at");
  if (!st) return fail(st.error());
  st->bind(1, day).bind(2, book_id).bind(3, kind).bind(4, where);
  st->bind(5, static_cast<std::int64_t>(seconds)).bind(6, voice).bind(7, now);
  if (auto r = st->run(); !r) return fail(sql_error(db, r.error()));
  return db.changes();
}

Result<void> reading_activity_log(Library& library, std::int64_t book_id, std::string_view day, std::string_view kind,
                                  std::uint32_t seconds, std::optional<std::string_view> narrator) {
  if (auto w = library.require_writable(); !w) return w;
  if (!is_iso_date(day)) return fail(LibraryError::invalid("invalid activity day"));
  if (kind != "read" && kind != "listen") return fail(LibraryError::invalid("invalid activity kind"));
  auto rows = reading_activity_record(library.writer(), day, book_id, kind, "here", seconds, narrator, now_timestamp());
  if (!rows) return fail(rows.error());
  if (*rows == 0) return fail(LibraryError::book_not_found());
  return {};
}

Result<std::optional<std::int64_t>> book_id_of_file(sql::Database& db, std::int64_t file_id) {
  auto st = prepare_cached(db, "SELECT book_id FROM files WHERE id = ?1");
  if (!st) return fail(st.error());
  st->bind(1, file_id);
  auto row = st->step();
  if (!row) return fail(sql_error(db, row.error()));
  if (!*row) return std::optional<std::int64_t>();
  return std::optional<std::int64_t>(st->column_int(0));
}

}  // namespace tarno::records
