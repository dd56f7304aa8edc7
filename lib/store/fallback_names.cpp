#include "store/fallback_names.h"

#include "store/library_settings.h"

namespace tarno::store {

Result<void> fallback_names_keep(sql::Database& db, const LibraryNames& names) {
  auto st = db.prepare(
      "INSERT OR IGNORE INTO settings(key, value) VALUES ('unknown_author_name', ?1), ('untitled_name', ?2)");
  if (!st) return fail(sql_error(db, st.error()));
  if (auto r = st->bind(1, names.unknown_author).bind(2, names.untitled).run(); !r)
    return fail(sql_error(db, r.error()));
  return {};
}

Result<void> fallback_names_replace(Library& library, const LibraryNames& names) {
  sql::Database& db = library.writer();
  auto empty = db.prepare("SELECT NOT EXISTS (SELECT 1 FROM books)");
  if (!empty) return fail(library_error_from_sql(db.get(), empty.error()));
  auto row = empty->step();
  if (!row) return fail(library_error_from_sql(db.get(), row.error()));
  const bool no_books = *row && empty->column_int(0) != 0;
  if (library.fallback_names && !no_books) return {};
  if (auto b = exec_sql(db, "BEGIN IMMEDIATE"); !b) return b;
  auto st = db.prepare(
      "INSERT INTO settings(key, value) VALUES ('unknown_author_name', ?1), ('untitled_name', ?2)\n"
      "ON CONFLICT(key) DO UPDATE SET value = excluded.value");
  base::Result<void> run = st ? st->bind(1, names.unknown_author).bind(2, names.untitled).run()
                              : base::Result<void>(tl::unexpected(st.error()));
  if (!run) {
    auto e = library_error_from_sql(db.get(), run.error());
    (void)db.exec("ROLLBACK");
    return fail(e);
  }
  if (auto c = exec_sql(db, "COMMIT"); !c) {
    (void)db.exec("ROLLBACK");
    return c;
  }
  read_placeholder_names(library);
  return {};
}

}  // namespace tarno::store
