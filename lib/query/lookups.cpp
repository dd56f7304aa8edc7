// Book lookups. Nothing found is never an error: an empty list, no path,
// false or none.
#include "query/lookups.h"

#include "query/query_rows.h"
#include "store/statement_cache.h"

namespace tarno::query {
using namespace ::tarno::book;
using namespace ::tarno::store;
using namespace ::tarno::records;
}  // namespace tarno::query

namespace tarno::query {
namespace {

Result<bool> exists_probe(sql::Database& db, std::string_view text, std::string_view key,
                          std::optional<std::string_view> kind) {
  auto st = prepare_cached(db, text);
  if (!st) return fail(st.error());
  st->bind(1, key);
  if (kind) st->bind(2, *kind);
  auto found = read_count(db, *st);
  if (!found) return fail(found.error());
  return *found != 0;
}

}  // namespace

Result<std::vector<std::string>> book_file_hashes_read(sql::Database& db, std::string_view hash) {
  auto st = prepare_cached(db,
                           "SELECT f.sha256 FROM files f WHERE f.book_id IN\n"
                           "  (SELECT book_id FROM files WHERE sha256 = ?1)\n"
                           "  ORDER BY f.derived_from IS NOT NULL, f.id");
  if (!st) return fail(st.error());
  st->bind(1, hash);
  std::vector<std::string> out;
  for (;;) {
    auto row = step_row(db, *st);
    if (!row) return fail(row.error());
    if (!*row) return out;
    auto text = column_string(*st, 0);
    if (!text) return fail(text.error());
    out.push_back(std::move(*text));
  }
}

Result<std::optional<std::string>> book_file_paths_read(sql::Database& db, std::string_view key) {
  auto st = prepare_cached(db,
                           "SELECT f.path FROM files f JOIN books b ON b.id = f.book_id\n"
                           "  WHERE b.trashed_at IS NULL AND f.missing = 0 AND f.has_cover = 1\n"
                           "  AND f.book_id IN (SELECT book_id FROM files WHERE sha256 = ?1\n"
                           "    UNION SELECT id FROM books WHERE cover = ?1 AND trashed_at IS NULL)\n"
                           "  ORDER BY (f.sha256 != ?1), f.derived_from IS NOT NULL, f.id LIMIT 1");
  if (!st) return fail(st.error());
  st->bind(1, key);
  auto row = step_row(db, *st);
  if (!row) return fail(row.error());
  if (!*row) return std::optional<std::string>();
  auto path = column_string(*st, 0);
  if (!path) return fail(path.error());
  return std::optional<std::string>(std::move(*path));
}

Result<bool> library_item_visible(QueryContext& context, std::string_view key, std::optional<BookKind> kind) {
  sql::Database& db = context.connection;
  if (kind && context.has(SchemaFeature::books_kind)) {
    const std::string_view word = book_kind_word(*kind);
    auto file = exists_probe(db,
                             "SELECT EXISTS(SELECT 1 FROM files f JOIN books b ON b.id = f.book_id\n"
                             "  WHERE f.sha256 = ?1 AND b.trashed_at IS NULL AND b.kind = ?2)",
                             key, word);
    if (!file || *file) return file;
    return exists_probe(db, "SELECT EXISTS(SELECT 1 FROM books WHERE cover = ?1 AND trashed_at IS NULL AND kind = ?2)",
                        key, word);
  }
  if (kind == BookKind::comic) return false;
  auto file = exists_probe(db,
                           "SELECT EXISTS(SELECT 1 FROM files f JOIN books b ON b.id = f.book_id\n"
                           "  WHERE f.sha256 = ?1 AND b.trashed_at IS NULL)",
                           key, std::nullopt);
  if (!file || *file) return file;
  return exists_probe(db, "SELECT EXISTS(SELECT 1 FROM books WHERE cover = ?1 AND trashed_at IS NULL)", key,
                      std::nullopt);
}

Result<std::optional<NextComic>> series_next_comic_read(QueryContext& context, std::int64_t book_id) {
  if (!context.has(SchemaFeature::books_kind)) return std::optional<NextComic>();
  sql::Database& db = context.connection;
  auto series =
      prepare_cached(db,
                     "SELECT bs.series_id FROM book_series bs JOIN books b ON b.id = bs.book_id\n"
                     "  WHERE bs.book_id = ?1 AND b.trashed_at IS NULL ORDER BY bs.position, bs.series_id LIMIT 1");
  if (!series) return fail(series.error());
  series->bind(1, book_id);
  auto found = step_row(db, *series);
  if (!found) return fail(found.error());
  if (!*found) return std::optional<NextComic>();
  const std::int64_t series_id = series->column_int(0);
  auto st = prepare_cached(db,
                           "SELECT b.id, b.title, (SELECT f.id FROM files f WHERE f.book_id = b.id AND f.missing = 0\n"
                           "    AND LOWER(f.format) = 'cbz' ORDER BY f.derived_from IS NOT NULL, f.id LIMIT 1)\n"
                           "  FROM book_series bs JOIN books b ON b.id = bs.book_id\n"
                           "  WHERE bs.series_id = ?1 AND b.trashed_at IS NULL AND b.kind = 'comic'\n"
                           "  ORDER BY bs.idx IS NULL, bs.idx, b.title_sort, b.id");
  if (!st) return fail(st.error());
  st->bind(1, series_id);
  bool after_given = false;
  std::optional<NextComic> next;
  for (;;) {
    auto row = step_row(db, *st);
    if (!row) return fail(row.error());
    if (!*row) return next;
    const std::int64_t id = st->column_int(0);
    if (id == book_id) {
      after_given = true;
      next.reset();
      continue;
    }
    if (!after_given || next || st->column_is_null(2)) continue;
    auto title = column_string(*st, 1);
    if (!title) return fail(title.error());
    next = NextComic{id, st->column_int(2), std::move(*title)};
  }
}

Result<std::optional<DatedPosition>> file_position_dated_read(sql::Database& db, std::int64_t file_id) {
  auto st = prepare_cached(db, "SELECT locator, fraction, updated_at FROM file_positions WHERE file_id = ?1");
  if (!st) return fail(st.error());
  st->bind(1, file_id);
  auto row = step_row(db, *st);
  if (!row) return fail(row.error());
  if (!*row) return std::optional<DatedPosition>();
  auto locator = column_string(*st, 0);
  auto fraction = column_optional_number(*st, 1);
  auto updated = column_string(*st, 2);
  if (!locator) return fail(locator.error());
  if (!fraction) return fail(fraction.error());
  if (!updated) return fail(updated.error());
  return std::optional<DatedPosition>(DatedPosition{std::move(*locator), *fraction, std::move(*updated)});
}

Result<std::unordered_map<std::int64_t, std::vector<std::string>>> book_collections_read(
    sql::Database& db, const std::vector<std::int64_t>& ids) {
  std::unordered_map<std::int64_t, std::vector<std::string>> out;
  auto st = prepare_cached(
      db,
      "SELECT cb.book_id, c.name FROM collection_books cb JOIN collections c ON c.id = cb.collection_id\n"
      "  WHERE c.kind = 'manual' AND cb.book_id IN (SELECT value FROM json_each(?1))\n"
      "  ORDER BY cb.book_id, c.position, c.id");
  if (!st) return fail(st.error());
  const std::string json = ids_json(ids);
  st->bind(1, std::string_view(json));
  for (;;) {
    auto row = step_row(db, *st);
    if (!row) return fail(row.error());
    if (!*row) return out;
    auto name = column_string(*st, 1);
    if (!name) return fail(name.error());
    out[st->column_int(0)].push_back(std::move(*name));
  }
}

}  // namespace tarno::query
