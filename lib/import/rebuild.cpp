// One rebuild is one transaction on the writer connection:
//
//   BEGIN -> empty the catalogue -> for each found file: place_archived | place_new
//         -> file_row_insert -> file_facts -> archive_library_restore -> COMMIT
//   any failure on the way -> ROLLBACK (the old catalogue stays whole)
//
// Invariants: the loop runs no look-up queries (the three indexes are in
// memory); a found file the archive lists is never probed for metadata.
#include "import/rebuild.h"

#include <map>
#include <utility>

#include "records/book_paths.h"
#include "store/library.h"
#include "store/library_settings.h"
#include "import/rebuild_archive.h"
#include "store/statement_cache.h"
#include "store/time_text.h"

namespace tarno::import {
using namespace ::tarno::book;
using namespace ::tarno::store;
using namespace ::tarno::records;
using namespace ::tarno::opening;
}  // namespace tarno::import

namespace tarno::import {
namespace {

// Emptied in this order; dependent rows go with them by the schema's cascades.
constexpr const char* kCatalogueTables[] = {"rename_jobs", "bookmarks", "file_positions", "files",   "collection_books",
                                            "collections", "books",     "author_names",   "authors", "series",
                                            "tags"};

Result<void> run_with(sql::Database& db, std::string_view text, std::int64_t id,
                      std::optional<std::int64_t> value = std::nullopt) {
  auto st = prepare_cached(db, text);
  if (!st) return fail(st.error());
  st->bind(1, id);
  if (value) st->bind(2, *value);
  if (auto r = st->run(); !r) return fail(sql_error(db, r.error()));
  return {};
}

// The working state of one rebuild; dropped when the call ends.
struct RebuildRun {
  sql::Database& db;
  std::optional<ArchiveIndex> archive;
  RestoredBooks restored;                                              // archived uid -> book id
  std::map<std::pair<BookKind, std::string>, std::int64_t> new_books;  // (kind, stem) -> book id
  std::string now;
  RebuildCounts counts;
};

// Where one found file went: its book and the format its row records.
struct Placed {
  std::int64_t book_id = 0;
  std::string format;
};

Result<Placed> place_archived(RebuildRun& run, const ArchivedFileRef& archived) {
  // The archive knows the content's format better than the name does (a
  // comic archive named .cbr that is really a zip).
  Placed placed{0, normalize_format(archived.file->format)};
  if (auto known = run.restored.find(archived.book->uid); known != run.restored.end()) {
    placed.book_id = known->second;
    return placed;
  }
  auto id = archived_book_restore(run.db, *archived.book);
  if (!id) return fail(id.error());
  placed.book_id = *id;
  run.restored.emplace(archived.book->uid, *id);
  ++run.counts.restored_books;
  return placed;
}

Result<Placed> place_new(RebuildRun& run, const ScannedFile& file) {
  const std::string& path = file.walked.path;
  Placed placed{0, file_format_extension(path).value_or("bin")};
  const BookMeta meta = file.probe ? file.probe->meta : scanned_file_title_meta(path);
  if (file.probe && file.probe->format) placed.format = *file.probe->format;
  const auto group = std::make_pair(meta.kind, strip_book_extension(path));
  if (auto known = run.new_books.find(group); known != run.new_books.end()) {
    placed.book_id = known->second;
    return placed;
  }
  NewBookExtras extras;
  if (file.probe) {
    extras.comic_pages = file.probe->page_count;
    extras.comic_rtl = file.probe->comic_rtl;
  }
  auto id = file.probe ? book_insert(run.db, meta, "file", file.probe->field_sources, extras)
                       : book_insert(run.db, meta, "filename", {}, extras);
  if (!id) return fail(id.error());
  auto state = prepare_cached(run.db, "INSERT INTO reading_state(book_id, updated_at) VALUES (?1, ?2)");
  if (!state) return fail(state.error());
  state->bind(1, *id).bind(2, run.now);
  if (auto r = state->run(); !r) return fail(sql_error(run.db, r.error()));
  placed.book_id = *id;
  run.new_books.emplace(group, *id);
  ++run.counts.new_books;
  return placed;
}

// The facts known of the file beyond its row, each written only when known.
Result<void> file_facts(RebuildRun& run, std::int64_t file_id, const ScannedFile& file,
                        const ArchivedFileRef* archived) {
  sql::Database& db = run.db;
  const FileProbe* probe = file.probe ? &*file.probe : nullptr;
  if (probe && probe->drm) {
    if (auto r = run_with(db, "UPDATE files SET drm = 1 WHERE id = ?1", file_id); !r) return r;
  }
  if (probe && probe->has_cover) {
    if (auto r = run_with(db, "UPDATE files SET has_cover = 1 WHERE id = ?1", file_id); !r) return r;
  }
  std::optional<bool> reflowable = archived ? archived->file->pdf_reflowable : std::nullopt;
  if (!reflowable && probe) reflowable = probe->pdf_reflowable;
  if (reflowable) {
    if (auto r = run_with(db, "UPDATE files SET pdf_reflowable = ?2 WHERE id = ?1", file_id, *reflowable ? 1 : 0); !r) {
      return r;
    }
  }
  std::optional<std::int64_t> pages = probe ? probe->page_count : std::nullopt;
  if (!pages && archived) pages = archived->book->comic_pages;
  if (pages && *pages >= 1) {
    if (auto r = run_with(db, "UPDATE files SET page_count = ?2 WHERE id = ?1", file_id, *pages); !r) return r;
  }
  if (archived) return archived_file_marks_restore(db, file_id, *archived->file, run.now);
  return {};
}

Result<void> rebuild_one(RebuildRun& run, const ScannedFile& file) {
  ++run.counts.files;
  const ArchivedFileRef* archived = run.archive ? run.archive->find(file.walked.path) : nullptr;
  auto placed = archived ? place_archived(run, *archived) : place_new(run, file);
  if (!placed) return fail(placed.error());
  NewFile row{placed->format,       file.walked.path, file.sha256, static_cast<std::int64_t>(file.size),
              file.walked.mtime_ms, std::nullopt};
  auto file_id = file_row_insert(run.db, placed->book_id, row);
  if (!file_id) return fail(file_id.error());
  return file_facts(run, *file_id, file, archived);
}

Result<RebuildCounts> rebuild_in_transaction(sql::Database& db, const std::vector<ScannedFile>& files,
                                             const archive::Export* archive) {
  for (const char* table : kCatalogueTables) {
    if (auto r = exec_sql(db, std::string("DELETE FROM ") + table); !r) return fail(r.error());
  }
  RebuildRun run{db, std::nullopt, {}, {}, now_timestamp(), {}};
  if (archive) run.archive.emplace(*archive);
  for (const ScannedFile& file : files) {
    if (auto r = rebuild_one(run, file); !r) return fail(r.error());
  }
  if (archive) {
    if (auto r = archive_library_restore(db, *archive, run.restored, run.now); !r) return fail(r.error());
    run.counts.collections = static_cast<std::int64_t>(archive->collections.size());
  }
  if (auto r = exec_sql(db, "COMMIT"); !r) return fail(r.error());
  return run.counts;
}

}  // namespace

Result<RebuildCounts> library_rebuild(Library& library, const std::vector<ScannedFile>& files,
                                      const archive::Export* archive) {
  if (auto w = library.require_writable(); !w) return fail(w.error());
  sql::Database& db = library.writer();
  if (auto b = exec_sql(db, "BEGIN"); !b) return fail(b.error());
  auto counts = rebuild_in_transaction(db, files, archive);
  if (!counts && sqlite3_get_autocommit(db.get()) == 0) (void)db.exec("ROLLBACK");
  if (counts) library.archive_needs_writing = true;  // the catalogue changed under the archive
  return counts;
}

}  // namespace tarno::import
