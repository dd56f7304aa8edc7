// Library steps of the reader. The writes go through the reading store, the
// one writer of positions, reading state and the day's activity; the
// position save runs in one IMMEDIATE transaction on the writer connection
// and is rolled back on any failure:
//   BEGIN ─► store calls ─► COMMIT ─► changed mark
//     └ error ─► ROLLBACK ─► the error
#include "app/reader/library_steps.h"

#include <algorithm>
#include <cmath>

#include "reading/annotations.h"
#include "reading/bookmarks.h"
#include "reading/comic_order.h"
#include "reading/positions.h"
#include "reading/stats.h"
#include "records/book_record.h"
#include "records/undo.h"
#include "store/library.h"
#include "store/library_settings.h"
#include "store/transaction.h"
#include "store/time_text.h"
#include "app/books/frame.h"
#include "app/books/order.h"
#include "app/library/library_status.h"
#include "app/library/state.h"
#include "app/reader/series.h"

namespace tarno::app::reader {
namespace {

using store::fail;
using store::LibraryError;
using store::Result;

Result<void> in_transaction(store::Library& library, const std::function<Result<void>()>& work) {
  auto done = store::in_transaction(library.writer(), store::TransactionStart::immediate, work);
  if (!done) return done;
  library.archive_needs_writing = true;
  return {};
}

// The book's reading state moves with the position (a finished book stays
// finished) and the day gets its first reading mark.
Result<void> reading_progress_write(sql::Database& db, std::int64_t book_id, double fraction, const std::string& now) {
  auto written = reading::reader_reading_state_write(db, book_id, reading::ReaderStatus::reading, true, fraction, now);
  if (!written) return fail(written.error());
  const auto day = reading::stats_day_key(now);
  if (!day) return {};
  auto touched = reading::reading_activity_touch(db, *day, book_id, now);
  if (!touched) return fail(touched.error());
  return {};
}

}  // namespace

ipc::IpcError no_library_open() { return books::no_library_error(); }

IpcResult<bool> link_library_run(ipc::App& app, const LibraryLink& link, bool need_writable, const LinkWork& work) {
  auto& state = app.states().get<library::LibraryState>();
  auto held = state.writer();
  if (!held->library) return tl::unexpected(no_library_open());
  store::Library& open = *held->library;
  Result<void> outcome;
  bool ran = false;
  if (library::is_same_path(open.root, link.library_root) && (!need_writable || open.writable())) {
    ran = true;
    outcome = work(open);
  }
  library::library_status_snapshot(state, *held);
  if (!outcome) return tl::unexpected(books::ipc_error_of(outcome.error()));
  return ran;
}

Result<std::optional<std::int64_t>> link_book_find(store::Library& library, const LibraryLink& link) {
  auto book = reading::file_book_lookup(library.writer(), link.file_id);
  if (!book || *book || !link.derived_from) return book;
  return reading::file_book_lookup(library.writer(), *link.derived_from);
}

Result<LibraryFacts> library_facts_read(store::Library& library, const LibraryLink& link, bool comic) {
  sql::Database& db = library.writer();
  LibraryFacts facts;
  auto position = reading::file_position_read(db, link.file_id);
  if (!position) return fail(position.error());
  if (*position && (*position)->fraction) facts.position = {(*position)->locator, *(*position)->fraction};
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
  auto record = records::read_book(db, **book);
  if (!record && (record.error().kind == store::LibraryErrorKind::not_found ||
                  record.error().kind == store::LibraryErrorKind::book_not_found))
    return facts;
  if (!record) return fail(record.error());
  facts.comic_rtl = record->comic_rtl;
  if (const auto& r = record->reading; r && r->status == records::reading_status::reading &&
                                       r->origin.kind != records::ReadingOriginKind::here && !r->origin.name.empty() &&
                                       r->progress && std::isfinite(*r->progress))
    facts.there = {r->origin.name, std::clamp(*r->progress, 0.0, 1.0)};
  return facts;
}

Result<void> library_position_write(store::Library& library, const LibraryLink& link, const std::string& cfi,
                                    double fraction) {
  sql::Database& db = library.writer();
  const std::string now = store::now_timestamp();
  return in_transaction(library, [&]() -> Result<void> {
    auto stored = reading::file_position_read(db, link.file_id);
    if (!stored) return fail(stored.error());
    const bool unchanged = *stored && (*stored)->locator == cfi;
    auto own = reading::file_book_lookup(db, link.file_id);
    if (!own) return fail(own.error());
    std::optional<std::int64_t> book = *own;
    if (book) {
      auto saved = reading::file_position_save(db, link.file_id, cfi, fraction, now);
      if (!saved) return fail(saved.error());
      if (unchanged) return {};
    } else if (link.derived_from) {
      auto source = reading::file_book_lookup(db, *link.derived_from);
      if (!source) return fail(source.error());
      book = *source;
    }
    if (!book) return fail(LibraryError::book_not_found());
    return reading_progress_write(db, *book, fraction, now);
  });
}

Result<std::int64_t> library_mark_finished(store::Library& library, std::int64_t book_id) {
  if (auto marked = reading::reading_status_mark(library, book_id, reading::ReaderStatus::finished, 1.0); !marked)
    return fail(marked.error());
  return records::book_revision_get(library.writer(), book_id);
}

Result<std::int64_t> library_comic_rtl_set(store::Library& library, std::int64_t book_id, bool rtl) {
  auto changed = reading::book_comic_rtl_set(library, {book_id}, rtl);
  if (!changed) return fail(changed.error());
  if (changed->empty()) return fail(LibraryError::book_not_found());
  return changed->front().second;
}

Result<std::vector<LibraryBookmark>> library_bookmarks_read(store::Library& library, std::int64_t file_id) {
  auto rows = reading::bookmarks_read(library.writer(), file_id);
  if (!rows) return fail(rows.error());
  std::vector<LibraryBookmark> out;
  out.reserve(rows->size());
  for (auto& row : *rows)
    out.push_back(
        LibraryBookmark{std::move(row.locator), row.fraction, std::move(row.excerpt), std::move(row.created_at)});
  return out;
}

}  // namespace tarno::app::reader
