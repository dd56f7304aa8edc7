// Library steps of the reader. Each write runs in one IMMEDIATE transaction
// on the writer connection and is rolled back on any failure:
//   BEGIN ─► statements ─► COMMIT ─► changed mark
//     └ error ─► ROLLBACK ─► the error
#include "app/reader/library_steps.h"

#include <cmath>
#include <ctime>

#include <fmt/format.h>

#include "bookserve/text.h"
#include "records/book_record.h"
#include "records/reading_activity.h"
#include "store/library.h"
#include "store/library_settings.h"
#include "store/statement_cache.h"
#include "store/time_text.h"
#include "app/books/frame.h"
#include "app/library/library_status.h"
#include "app/library/state.h"
#include "app/reader/series.h"

namespace tarno::app::reader {
namespace {

using store::fail;
using store::LibraryError;
using store::Result;

Result<void> in_transaction(store::Library& library, const std::function<Result<void>()>& work) {
  sql::Database& db = library.writer();
  if (auto begun = store::exec_sql(db, "BEGIN IMMEDIATE"); !begun) return begun;
  auto done = work();
  if (done) done = store::exec_sql(db, "COMMIT");
  if (!done) {
    (void)store::exec_sql(db, "ROLLBACK");
    return done;
  }
  library.archive_needs_writing = true;
  return {};
}

// The local calendar day of now; the UTC day when the zone cannot be read.
std::string local_day_now() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  if (!localtime_r(&now, &tm) && !gmtime_r(&now, &tm)) return store::now_timestamp().substr(0, 10);
  return fmt::format("{:04}-{:02}-{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
}

Result<void> run(sql::Database& db, std::string_view text, const std::function<void(sql::Statement&)>& bind) {
  auto st = store::prepare_cached(db, text);
  if (!st) return fail(st.error());
  bind(*st);
  if (auto r = st->run(); !r) return fail(store::sql_error(db, r.error()));
  return {};
}

// status "reading" (a finished book stays finished), progress, opened now.
Result<void> reading_state_touch(sql::Database& db, std::int64_t book_id, double progress, const std::string& now) {
  return run(db,
             "INSERT INTO reading_state(book_id, status, progress, last_opened_at, updated_at, started_at, read_at)\n"
             "SELECT id, 'reading', ?2, ?3, ?3, ?3, ?3 FROM books WHERE id = ?1\n"
             "ON CONFLICT(book_id) DO UPDATE SET\n"
             "status = CASE WHEN reading_state.status = 'finished' THEN 'finished' ELSE 'reading' END,\n"
             "progress = excluded.progress, last_opened_at = excluded.last_opened_at,\n"
             "updated_at = excluded.updated_at, read_at = excluded.read_at,\n"
             "started_at = COALESCE(reading_state.started_at, excluded.started_at),\n"
             "origin = 'here', origin_id = NULL, origin_name = NULL",
             [&](sql::Statement& st) { st.bind(1, book_id).bind(2, std::clamp(progress, 0.0, 1.0)).bind(3, now); });
}

Result<void> day_mark(sql::Database& db, std::int64_t book_id, const std::string& now) {
  auto exists = store::table_exists(db, "reading_activity");
  if (!exists) return fail(exists.error());
  if (!*exists) return {};
  return run(db,
             "INSERT OR IGNORE INTO reading_activity(day, book_id, kind, origin, seconds, events, narrator, updated_at)\n"
             "SELECT ?1, id, 'read', 'here', 0, 1, NULL, ?3 FROM books WHERE id = ?2",
             [&](sql::Statement& st) { st.bind(1, local_day_now()).bind(2, book_id).bind(3, now); });
}

Result<std::int64_t> revision_of(sql::Database& db, std::int64_t book_id) {
  auto st = store::prepare_cached(db, "SELECT revision FROM books WHERE id = ?1");
  if (!st) return fail(st.error());
  st->bind(1, book_id);
  auto row = st->step();
  if (!row) return fail(store::sql_error(db, row.error()));
  if (!*row) return fail(LibraryError::book_not_found());
  return st->column_int(0);
}

}  // namespace

ipc::IpcError no_library_open() { return books::no_library_error(); }

IpcResult<bool> link_library_run(ipc::App& app, const LibraryLink& link, bool need_writable, const LinkWork& work) {
  auto& state = app.states().get<library::LibraryState>();
  std::lock_guard lock(state.mutex);
  if (!state.library) return tl::unexpected(no_library_open());
  store::Library& open = *state.library;
  Result<void> outcome;
  bool ran = false;
  if (library::is_same_path(open.root, link.library_root) && (!need_writable || open.writable())) {
    ran = true;
    outcome = work(open);
  }
  library::library_status_snapshot(state);
  if (!outcome) return tl::unexpected(books::ipc_error_of(outcome.error()));
  return ran;
}

Result<std::optional<std::int64_t>> link_book_find(store::Library& library, const LibraryLink& link) {
  auto book = records::book_id_of_file(library.writer(), link.file_id);
  if (!book || *book || !link.derived_from) return book;
  return records::book_id_of_file(library.writer(), *link.derived_from);
}

Result<LibraryFacts> library_facts_read(store::Library& library, const LibraryLink& link, bool comic) {
  sql::Database& db = library.writer();
  LibraryFacts facts;
  {
    auto st = store::prepare_cached(db, "SELECT locator, fraction FROM file_positions WHERE file_id = ?1");
    if (!st) return fail(st.error());
    st->bind(1, link.file_id);
    auto row = st->step();
    if (!row) return fail(store::sql_error(db, row.error()));
    if (*row && !st->column_is_null(1)) facts.position = {st->column_text(0), st->column_double(1)};
  }
  auto book = link_book_find(library, link);
  if (!book) return fail(book.error());
  facts.book_id = *book;
  if (!*book) return facts;
  if (comic) {
    auto series = series_volumes_read(library, **book);
    if (!series) return fail(series.error());
    if (*series) {
      facts.series = std::pair{(*series)->series_id, (*series)->series_name};
      for (const auto& row : (*series)->volumes)
        facts.volumes.push_back(LibraryFacts::Volume{row.id, row.title, row.series ? row.series->index : std::nullopt,
                                                     row.comic_pages, row.cover});
    }
  }
  auto st = store::prepare_cached(db,
                                  "SELECT b.comic_rtl, r.status, r.progress, r.origin, r.origin_name FROM books b\n"
                                  "LEFT JOIN reading_state r ON r.book_id = b.id WHERE b.id = ?1");
  if (!st) return fail(st.error());
  st->bind(1, **book);
  auto row = st->step();
  if (!row) return fail(store::sql_error(db, row.error()));
  if (!*row) return facts;
  if (!st->column_is_null(0)) facts.comic_rtl = st->column_int(0) != 0;
  const auto status = st->column_optional_text(1);
  const auto origin = st->column_optional_text(3);
  const auto name = st->column_optional_text(4);
  if (status == "reading" && origin && *origin != "here" && name && !name->empty() && !st->column_is_null(2)) {
    const double p = st->column_double(2);
    if (std::isfinite(p)) facts.there = {*name, std::clamp(p, 0.0, 1.0)};
  }
  return facts;
}

Result<void> library_position_write(store::Library& library, const LibraryLink& link, const std::string& cfi,
                                    double fraction) {
  sql::Database& db = library.writer();
  const std::string now = store::now_timestamp();
  return in_transaction(library, [&]() -> Result<void> {
    bool unchanged = false;
    {
      auto st = store::prepare_cached(db, "SELECT locator FROM file_positions WHERE file_id = ?1");
      if (!st) return fail(st.error());
      st->bind(1, link.file_id);
      auto row = st->step();
      if (!row) return fail(store::sql_error(db, row.error()));
      unchanged = *row && st->column_text(0) == cfi;
    }
    auto own = records::book_id_of_file(db, link.file_id);
    if (!own) return fail(own.error());
    std::optional<std::int64_t> book = *own;
    if (book) {
      auto saved = run(db,
                       "INSERT INTO file_positions(file_id, locator, fraction, updated_at)\n"
                       "SELECT id, ?2, ?3, ?4 FROM files WHERE id = ?1\n"
                       "ON CONFLICT(file_id) DO UPDATE SET locator = excluded.locator,\n"
                       "fraction = excluded.fraction, updated_at = excluded.updated_at",
                       [&](sql::Statement& st) { st.bind(1, link.file_id).bind(2, cfi).bind(3, fraction).bind(4, now); });
      if (!saved || unchanged) return saved;
    } else if (link.derived_from) {
      auto source = records::book_id_of_file(db, *link.derived_from);
      if (!source) return fail(source.error());
      book = *source;
    }
    if (!book) return fail(LibraryError::book_not_found());
    if (auto r = reading_state_touch(db, *book, fraction, now); !r) return r;
    return day_mark(db, *book, now);
  });
}

Result<std::int64_t> library_mark_finished(store::Library& library, std::int64_t book_id) {
  sql::Database& db = library.writer();
  const std::string now = store::now_timestamp();
  std::int64_t revision = 0;
  auto done = in_transaction(library, [&]() -> Result<void> {
    auto wrote = run(db,
                     "INSERT INTO reading_state(book_id, status, progress, last_opened_at, updated_at, finished_at,\n"
                     "read_at, started_at)\n"
                     "SELECT id, 'finished', 1.0, ?2, ?2, ?2, ?2, ?2 FROM books WHERE id = ?1\n"
                     "ON CONFLICT(book_id) DO UPDATE SET status = 'finished', progress = 1.0,\n"
                     "last_opened_at = excluded.last_opened_at, updated_at = excluded.updated_at,\n"
                     "read_at = excluded.read_at,\n"
                     "finished_at = CASE WHEN reading_state.status = 'finished' AND reading_state.finished_at IS NOT NULL\n"
                     "  THEN reading_state.finished_at ELSE excluded.finished_at END,\n"
                     "started_at = COALESCE(reading_state.started_at, excluded.started_at),\n"
                     "origin = 'here', origin_id = NULL, origin_name = NULL",
                     [&](sql::Statement& st) { st.bind(1, book_id).bind(2, now); });
    if (!wrote) return wrote;
    if (db.changes() == 0) return fail(LibraryError::book_not_found());
    auto r = revision_of(db, book_id);
    if (!r) return fail(r.error());
    revision = *r;
    return {};
  });
  if (!done) return fail(done.error());
  return revision;
}

Result<std::int64_t> library_comic_rtl_set(store::Library& library, std::int64_t book_id, bool rtl) {
  sql::Database& db = library.writer();
  std::int64_t revision = 0;
  auto done = in_transaction(library, [&]() -> Result<void> {
    auto st = store::prepare_cached(db, "SELECT kind FROM books WHERE id = ?1");
    if (!st) return fail(st.error());
    st->bind(1, book_id);
    auto row = st->step();
    if (!row) return fail(store::sql_error(db, row.error()));
    if (!*row) return fail(LibraryError::book_not_found());
    if (st->column_text(0) != "comic") return fail(LibraryError::invalid("not a comic"));
    auto wrote = run(db, "UPDATE books SET comic_rtl = ?2, modified_at = ?3, revision = revision + 1 WHERE id = ?1",
                     [&](sql::Statement& s) { s.bind(1, book_id).bind(2, rtl ? 1 : 0).bind(3, store::now_timestamp()); });
    if (!wrote) return wrote;
    auto r = revision_of(db, book_id);
    if (!r) return fail(r.error());
    revision = *r;
    return {};
  });
  if (!done) return fail(done.error());
  return revision;
}

Result<std::vector<LibraryBookmark>> library_bookmarks_read(store::Library& library, std::int64_t file_id) {
  sql::Database& db = library.writer();
  auto st = store::prepare_cached(db,
                                  "SELECT locator, fraction, excerpt, created_at FROM bookmarks\n"
                                  "WHERE file_id = ?1 ORDER BY fraction, id");
  if (!st) return fail(st.error());
  st->bind(1, file_id);
  std::vector<LibraryBookmark> out;
  while (true) {
    auto row = st->step();
    if (!row) return fail(store::sql_error(db, row.error()));
    if (!*row) break;
    out.push_back(LibraryBookmark{st->column_text(0), st->column_double(1), st->column_text(2), st->column_text(3)});
  }
  return out;
}


}  // namespace tarno::app::reader
