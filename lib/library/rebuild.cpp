#include "library/rebuild.h"

#include <map>
#include <utility>

#include "library/book_paths.h"
#include "library/library.h"
#include "library/library_settings.h"
#include "library/statement_cache.h"
#include "library/time_text.h"

namespace tarno::library {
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

Result<RebuildCounts> rebuild_in_transaction(sql::Database& db, const std::vector<ScannedFile>& files) {
  RebuildCounts counts;
  for (const char* table : kCatalogueTables) {
    if (auto r = exec_sql(db, std::string("DELETE FROM ") + table); !r) return fail(r.error());
  }
  std::map<std::pair<BookKind, std::string>, std::int64_t> new_books;
  const std::string now = now_timestamp();
  for (const ScannedFile& file : files) {
    ++counts.files;
    const std::string& path = file.walked.path;
    const std::string stem = strip_book_extension(path);
    std::string format = file_format_extension(path).value_or("bin");
    const BookMeta meta = file.probe ? file.probe->meta : scanned_file_title_meta(path);
    if (file.probe && file.probe->format) format = *file.probe->format;

    std::int64_t book_id = 0;
    auto group = new_books.find({meta.kind, stem});
    if (group != new_books.end()) {
      book_id = group->second;
    } else {
      NewBookExtras extras;
      if (file.probe) {
        extras.comic_pages = file.probe->page_count;
        extras.comic_rtl = file.probe->comic_rtl;
      }
      auto id = file.probe ? book_insert(db, meta, "file", file.probe->field_sources, extras)
                           : book_insert(db, meta, "filename", {}, extras);
      if (!id) return fail(id.error());
      book_id = *id;
      auto state = prepare_cached(db, "INSERT INTO reading_state(book_id, updated_at) VALUES (?1, ?2)");
      if (!state) return fail(state.error());
      state->bind(1, book_id).bind(2, now);
      if (auto r = state->run(); !r) return fail(sql_error(db, r.error()));
      ++counts.new_books;
      new_books.emplace(std::make_pair(meta.kind, stem), book_id);
    }
    NewFile row{format, path, file.sha256, static_cast<std::int64_t>(file.size), file.walked.mtime_ms, std::nullopt};
    auto file_id = file_row_insert(db, book_id, row);
    if (!file_id) return fail(file_id.error());
    if (file.probe) {
      if (file.probe->drm) {
        if (auto r = run_with(db, "UPDATE files SET drm = 1 WHERE id = ?1", *file_id); !r) return fail(r.error());
      }
      if (file.probe->has_cover) {
        if (auto r = run_with(db, "UPDATE files SET has_cover = 1 WHERE id = ?1", *file_id); !r) return fail(r.error());
      }
      if (file.probe->pdf_reflowable) {
        if (auto r = run_with(db, "UPDATE files SET pdf_reflowable = ?2 WHERE id = ?1", *file_id,
                              *file.probe->pdf_reflowable ? 1 : 0);
            !r) {
          return fail(r.error());
        }
      }
      if (file.probe->page_count && *file.probe->page_count >= 1) {
        if (auto r = run_with(db, "UPDATE files SET page_count = ?2 WHERE id = ?1", *file_id, *file.probe->page_count);
            !r) {
          return fail(r.error());
        }
      }
    }
  }
  if (auto r = exec_sql(db, "COMMIT"); !r) return fail(r.error());
  return counts;
}

}  // namespace

Result<RebuildCounts> library_rebuild(Library& library, const std::vector<ScannedFile>& files) {
  if (auto w = library.require_writable(); !w) return fail(w.error());
  sql::Database& db = library.writer();
  if (auto b = exec_sql(db, "BEGIN"); !b) return fail(b.error());
  auto counts = rebuild_in_transaction(db, files);
  if (!counts && sqlite3_get_autocommit(db.get()) == 0) (void)db.exec("ROLLBACK");
  return counts;
}

}  // namespace tarno::library
