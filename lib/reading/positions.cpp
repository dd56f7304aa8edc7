#include "reading/positions.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "query/query_rows.h"
#include "query/query_sql.h"
#include "store/library.h"
#include "store/library_settings.h"
#include "store/time_text.h"

namespace tarno::reading {
namespace {

std::optional<double> clamped(std::optional<double> value) {
  if (!value || !std::isfinite(*value)) return std::nullopt;
  return std::clamp(*value, 0.0, 1.0);
}

// S: the status after the write (a finished book stays finished when asked);
// SAME: the progress does not change (two NULLs are equal).
constexpr std::string_view kEffective =
    "(CASE WHEN ?5 AND reading_state.status = ?6 THEN reading_state.status ELSE excluded.status END)";
constexpr std::string_view kSame = "(reading_state.progress IS excluded.progress)";

std::string reader_state_sql() {
  const std::string s(kEffective), same(kSame);
  const std::string keep = fmt::format("reading_state.status = {} AND {}", s, same);
  return fmt::format(
      "INSERT INTO reading_state(book_id, status, progress, last_opened_at, updated_at, finished_at, read_at, "
      "started_at) "
      "SELECT id, ?2, ?3, ?4, ?4, CASE WHEN ?2 = ?6 THEN ?4 END, CASE WHEN ?3 IS NOT NULL THEN ?4 END, "
      "CASE WHEN ?2 = 'reading' OR (?2 <> 'unread' AND ?2 <> ?6 AND ?3 IS NOT NULL AND ?3 > 0.01) THEN ?4 END "
      "FROM books WHERE id = ?1 "
      "ON CONFLICT(book_id) DO UPDATE SET "
      "read_at = CASE WHEN {same} THEN reading_state.read_at ELSE excluded.updated_at END, "
      "finished_at = CASE WHEN {s} = ?6 THEN COALESCE(reading_state.finished_at, CASE WHEN reading_state.status = ?6 "
      "THEN NULL ELSE excluded.updated_at END) END, "
      "started_at = CASE WHEN {s} = 'unread' THEN NULL "
      "WHEN reading_state.status = ?6 AND {s} = 'reading' THEN excluded.updated_at "
      "WHEN {s} = 'reading' OR (reading_state.status = 'unread' AND {s} <> ?6 AND excluded.progress IS NOT NULL AND "
      "excluded.progress > 0.01) THEN COALESCE(reading_state.started_at, excluded.updated_at) "
      "ELSE reading_state.started_at END, "
      "origin = CASE WHEN {keep} THEN reading_state.origin ELSE 'here' END, "
      "origin_id = CASE WHEN {keep} THEN reading_state.origin_id END, "
      "origin_name = CASE WHEN {keep} THEN reading_state.origin_name END, "
      "status = {s}, progress = excluded.progress, last_opened_at = excluded.last_opened_at, "
      "updated_at = excluded.updated_at",
      fmt::arg("same", same), fmt::arg("s", s), fmt::arg("keep", keep));
}

}  // namespace

Result<std::optional<ReaderPosition>> file_position_read(sql::Database& db, std::int64_t file_id) {
  auto st = query::prepare_query(db, "SELECT locator, fraction FROM file_positions WHERE file_id = ?1");
  if (!st) return tl::unexpected(st.error());
  st->bind(1, file_id);
  auto row = query::step_row(db, *st);
  if (!row) return tl::unexpected(row.error());
  if (!*row) return std::optional<ReaderPosition>();
  auto locator = query::column_string(*st, 0);
  auto fraction = query::column_optional_number(*st, 1);
  st->reset();
  if (!locator) return tl::unexpected(locator.error());
  if (!fraction) return tl::unexpected(fraction.error());
  return std::optional<ReaderPosition>(ReaderPosition{std::move(*locator), *fraction});
}

Result<int> file_position_save(sql::Database& db, std::int64_t file_id, std::string_view locator, double fraction,
                               std::string_view updated_at) {
  auto st = query::prepare_query(
      db,
      "INSERT INTO file_positions(file_id, locator, fraction, updated_at) SELECT id, ?2, ?3, ?4 FROM files WHERE id = "
      "?1 "
      "ON CONFLICT(file_id) DO UPDATE SET locator = excluded.locator, fraction = excluded.fraction, "
      "updated_at = excluded.updated_at");
  if (!st) return tl::unexpected(st.error());
  st->bind(1, file_id).bind(2, locator).bind(3, clamped(fraction)).bind(4, updated_at);
  return query::run_changes(db, *st);
}

Result<std::optional<std::int64_t>> latest_position_file_read(sql::Database& db, std::int64_t book_id) {
  auto st = query::prepare_query(db,
                                 "SELECT fp.file_id FROM file_positions fp JOIN files f ON f.id = fp.file_id "
                                 "WHERE f.book_id = ?1 ORDER BY fp.updated_at DESC, fp.file_id DESC LIMIT 1");
  if (!st) return tl::unexpected(st.error());
  st->bind(1, book_id);
  auto row = query::step_row(db, *st);
  if (!row) return tl::unexpected(row.error());
  std::optional<std::int64_t> out;
  if (*row) out = st->column_int(0);
  st->reset();
  return out;
}

Result<int> reader_reading_state_write(sql::Database& db, std::int64_t book_id, ReaderStatus status, bool keep_finished,
                                       std::optional<double> progress, std::string_view now) {
  static const std::string sql = reader_state_sql();
  auto st = query::prepare_query(db, sql);
  if (!st) return tl::unexpected(st.error());
  st->bind(1, book_id).bind(2, status == ReaderStatus::finished ? "finished" : "reading").bind(3, clamped(progress));
  st->bind(4, now).bind(5, keep_finished ? 1 : 0).bind(6, "finished");
  return query::run_changes(db, *st);
}

Result<void> reading_status_mark(store::Library& library, std::int64_t book_id, ReaderStatus status,
                                 std::optional<double> progress) {
  if (auto w = library.require_writable(); !w) return tl::unexpected(w.error());
  auto written = reader_reading_state_write(library.writer(), book_id, status, false, progress, store::now_timestamp());
  if (!written) return tl::unexpected(written.error());
  if (*written == 0) return tl::unexpected(store::LibraryError::book_not_found());
  library.archive_needs_writing = true;
  return {};
}

Result<int> reading_activity_touch(sql::Database& db, std::string_view day, std::int64_t book_id,
                                   std::string_view updated_at) {
  auto table = store::table_exists(db, "reading_activity");
  if (!table) return tl::unexpected(table.error());
  if (!*table) return 0;
  auto st = query::prepare_query(
      db,
      "INSERT OR IGNORE INTO reading_activity(day, book_id, kind, origin, seconds, events, narrator, updated_at) "
      "SELECT ?1, id, ?3, ?4, 0, 1, NULL, ?5 FROM books WHERE id = ?2");
  if (!st) return tl::unexpected(st.error());
  st->bind(1, day).bind(2, book_id).bind(3, "read").bind(4, "here").bind(5, updated_at);
  return query::run_changes(db, *st);
}

}  // namespace tarno::reading
