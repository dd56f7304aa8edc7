// reader_comic_open_sibling:
//   session checks ─► (blocking, library lock) series of the shown comic ─►
//   volume is a live comic of it ─► file choice ─► path check ─►
//   reader_open_path ─► (blocking) opening recorded in the reading state
#include "app/reader/series.h"

#include <algorithm>
#include <cstdio>

#include "query/query_sql.h"
#include "store/library.h"
#include "store/library_settings.h"
#include "store/statement_cache.h"
#include "store/time_text.h"
#include "app/books/file_actions.h"
#include "app/books/frame.h"
#include "app/ipc/command_helpers.h"
#include "app/library/library_status.h"
#include "app/library/state.h"
#include "app/reader/entries.h"
#include "app/reader/library_steps.h"
#include "app/reader/open.h"
#include "bookserve/cover_scheme.h"
#include "records/book_record.h"

namespace tarno::app::reader {

using ipc::Invocation;
using ipc::IpcError;
using store::fail;
using store::LibraryError;

store::Result<std::optional<SeriesVolumes>> series_volumes_read(store::Library& library, std::int64_t book_id) {
  query::QueryContext context(library.writer());
  auto own = query::book_rows_fill(context, {book_id});
  if (!own) return fail(own.error());
  if (own->empty() || !own->front().series) return std::optional<SeriesVolumes>();
  SeriesVolumes out{own->front().series->id, own->front().series->name, {}};
  sql::Database& db = library.writer();
  auto st = store::prepare_cached(db,
                                  "SELECT b.id FROM book_series s JOIN books b ON b.id = s.book_id\n"
                                  "WHERE s.series_id = ?1 AND b.kind = 'comic' AND b.trashed_at IS NULL\n"
                                  "ORDER BY s.idx IS NULL, s.idx, b.title, b.id LIMIT ?2");
  if (!st) return fail(st.error());
  st->bind(1, out.series_id).bind(2, static_cast<std::int64_t>(kMaxVolumes));
  std::vector<std::int64_t> ids;
  while (true) {
    auto row = st->step();
    if (!row) return fail(store::sql_error(db, row.error()));
    if (!*row) break;
    ids.push_back(st->column_int(0));
  }
  if (ids.empty()) return std::optional<SeriesVolumes>();
  auto rows = query::book_rows_fill(context, ids);
  if (!rows) return fail(rows.error());
  out.volumes = std::move(*rows);
  return std::optional<SeriesVolumes>(std::move(out));
}

bool library_path_safe(std::string_view path) {
  if (path.empty() || path.find('\\') != std::string_view::npos) return false;
  if (path.size() >= 2 && path[1] == ':' && ((path[0] >= 'a' && path[0] <= 'z') || (path[0] >= 'A' && path[0] <= 'Z')))
    return false;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = path.find('/', start);
    const std::string_view segment =
        path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (segment.empty() || segment == "." || segment == "..") return false;
    if (end == std::string_view::npos) return true;
    start = end + 1;
  }
}

namespace {

struct Sibling {
  std::filesystem::path path;
  LibraryLink link;
  bool was_finished = false;
};

IpcError invalid(std::string text) { return books::ipc_error_of(LibraryError::invalid(std::move(text))); }

tl::expected<Sibling, IpcError> sibling_fetch(ipc::App& app, const LibraryLink& link, std::int64_t book_id) {
  auto& state = app.states().get<library::LibraryState>();
  auto held = state.writer();
  if (!held->library) return tl::unexpected(no_library_open());
  store::Library& lib = *held->library;
  auto outcome = [&]() -> tl::expected<Sibling, IpcError> {
    if (book_id <= 0) return tl::unexpected(invalid("invalid sibling book id"));
    if (!library::is_same_path(lib.root, link.library_root))
      return tl::unexpected(invalid("comic library context unavailable"));
    auto shown = link_book_find(lib, link);
    if (!shown) return tl::unexpected(books::ipc_error_of(shown.error()));
    auto volumes = series_volumes_read(lib, shown->value_or(link.book_id));
    if (!volumes) return tl::unexpected(books::ipc_error_of(volumes.error()));
    const bool listed = *volumes && std::any_of((*volumes)->volumes.begin(), (*volumes)->volumes.end(),
                                                [&](const query::BookListRow& r) { return r.id == book_id; });
    if (!listed) return tl::unexpected(invalid("not a sibling volume"));
    auto book = records::read_book(lib.writer(), book_id);
    if (!book) return tl::unexpected(books::ipc_error_of(book.error()));
    if (book->trashed_at || book->meta.kind != ::tarno::book::BookKind::comic)
      return tl::unexpected(invalid("not a sibling volume"));
    const auto* file = books::reader_file_choose(book->files, std::nullopt);
    if (!file)
      return tl::unexpected(IpcError{ipc::IpcErrorCode::invalid_request, "no file the reader opens",
                                     ipc::IpcErrorDetail::ReaderUnsupported});
    if (!library_path_safe(file->path)) return tl::unexpected(ipc::invalid_request("not a library path"));
    Sibling out;
    out.path = link.library_root / file->path;
    out.link = LibraryLink{file->id, link.library_root, book_id, file->derived_from};
    out.was_finished = book->reading && book->reading->status == records::reading_status::finished;
    return out;
  }();
  library::library_status_snapshot(state, *held);
  return outcome;
}

// The opened volume is "reading" now (a finished one stays finished).
bool opening_record(ipc::App& app, const Sibling& sibling) {
  bool changed = false;
  auto ran = link_library_run(app, sibling.link, true, [&](store::Library& l) -> store::Result<void> {
    auto st = store::prepare_cached(
        l.writer(),
        "INSERT INTO reading_state(book_id, status, last_opened_at, updated_at, started_at)\n"
        "SELECT id, ?2, ?3, ?3, ?3 FROM books WHERE id = ?1\n"
        "ON CONFLICT(book_id) DO UPDATE SET status = CASE WHEN reading_state.status = 'finished' THEN 'finished'\n"
        "ELSE excluded.status END, last_opened_at = excluded.last_opened_at, updated_at = excluded.updated_at,\n"
        "started_at = COALESCE(reading_state.started_at, excluded.started_at), origin = 'here',\n"
        "origin_id = NULL, origin_name = NULL");
    if (!st) return tl::unexpected(st.error());
    st->bind(1, sibling.link.book_id)
        .bind(2, sibling.was_finished ? "finished" : "reading")
        .bind(3, store::now_timestamp());
    if (auto r = st->run(); !r) return tl::unexpected(store::sql_error(l.writer(), r.error()));
    if (l.writer().changes() == 0) return tl::unexpected(LibraryError::book_not_found());
    l.archive_needs_writing = true;
    changed = true;
    return {};
  });
  if (!ran) std::fprintf(stderr, "reading state not recorded: %s\n", ran.error().message.c_str());
  return changed;
}

}  // namespace

void reader_comic_open_sibling(Invocation&& call) {
  ipc::run_async(std::move(call), [](Invocation&& inv) {
    auto book_id = ipc::arg<nlohmann::json>(inv, "bookId");
    if (!book_id) return ipc::reject_text(inv, book_id.error());
    if (!book_id->is_number_integer())
      return ipc::reject_text(inv,
                              "invalid args `bookId` for command `reader_comic_open_sibling`: expected an integer");
    auto found = reader_window_session(inv);
    if (!found) return ipc::reject(inv, found.error());
    auto s = found->second;
    if (!std::holds_alternative<std::shared_ptr<const bookserve::ComicBook>>(s->book))
      return ipc::reject(inv, ipc::invalid_request("not a comic session"));
    if (!s->library) return ipc::reject(inv, ipc::invalid_request("not a library comic"));
    const std::int64_t wanted = book_id->get<std::int64_t>();
    auto sibling = ipc::run_blocking([&] { return sibling_fetch(*inv.app, *s->library, wanted); });
    if (!sibling) return ipc::reject(inv, sibling.error());
    if (!*sibling) return ipc::reject(inv, sibling->error());
    auto id = reader_open_path(*inv.app, (*sibling)->path.string(), (*sibling)->link, true);
    if (!id) return ipc::reject(inv, id.error());
    auto opened = reader_session_find(inv.app->states().get<ReaderState>(), *id);
    if (opened && session_has_book(*opened)) {
      auto changed = ipc::run_blocking([&] { return opening_record(*inv.app, **sibling); });
      if (changed && *changed) {
        bookserve::cover_cache().clear();
        library::library_invalidated_emit(*inv.app);
      }
    }
    ipc::resolve(inv, nullptr);
  });
}

}  // namespace tarno::app::reader
