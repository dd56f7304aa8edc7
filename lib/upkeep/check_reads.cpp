#include "upkeep/check_reads.h"

#include "store/library_settings.h"
#include "upkeep/file_check_txn.h"

namespace tarno::upkeep {
namespace {

store::Result<std::vector<std::string>> check_texts_read(sql::Database& db, std::string_view sql) {
  auto st = db.prepare(sql);
  if (!st) return store::fail(store::sql_error(db, st.error()));
  std::vector<std::string> out;
  while (true) {
    auto row = st->step();
    if (!row) return store::fail(store::sql_error(db, row.error()));
    if (!*row) return out;
    out.push_back(st->column_text(0));
  }
}

}  // namespace

store::Result<std::vector<std::string>> copies_waiting_read(store::Library& library) {
  if (library.schema_version < 10) return std::vector<std::string>();
  return check_texts_read(
      library.writer(),
      "SELECT path FROM aside UNION SELECT f.path FROM files f JOIN stray_copies s ON s.file_id = f.id ORDER BY path");
}

store::Result<std::vector<std::string>> integrity_check_read(sql::Database& db) {
  return check_texts_read(db, "PRAGMA integrity_check(100)");
}

store::Result<void> search_index_check(sql::Database& db) {
  auto checked = db.exec("INSERT INTO books_search(books_search, rank) VALUES ('integrity-check', 1)");
  if (checked) return {};
  store::LibraryError e = store::sql_error(db, checked.error());
  if (e.kind != store::LibraryErrorKind::corrupt) return store::fail(e);
  auto rebuilt = db.exec("INSERT INTO books_search(books_search) VALUES ('rebuild')");
  if (!rebuilt) return store::fail(store::sql_error(db, rebuilt.error()));
  return {};
}

store::Result<std::vector<StoredFileRow>> file_rows_after_read(sql::Database& db, std::int64_t after,
                                                               std::int64_t limit) {
  auto st = db.prepare("SELECT id, path, size, sha256, missing FROM files WHERE id > ?1 ORDER BY id LIMIT ?2");
  if (!st) return store::fail(store::sql_error(db, st.error()));
  st->bind(1, after).bind(2, limit);
  std::vector<StoredFileRow> rows;
  while (true) {
    auto row = st->step();
    if (!row) return store::fail(store::sql_error(db, row.error()));
    if (!*row) return rows;
    rows.push_back(
        {st->column_int(0), st->column_text(1), st->column_int(2), st->column_text(3), st->column_int(4) != 0});
  }
}

store::Result<void> file_missing_marks_write(store::Library& library,
                                             const std::vector<std::pair<std::int64_t, bool>>& marks) {
  if (marks.empty() || !library.writable()) return {};
  sql::Database& db = library.writer();
  WriteTransaction txn(db);
  if (auto b = txn.begin(); !b) return b;
  auto st = db.prepare("UPDATE files SET missing = ?2 WHERE id = ?1");
  if (!st) return store::fail(store::sql_error(db, st.error()));
  for (auto [id, missing] : marks) {
    st->reset();
    st->bind(1, id).bind(2, missing ? 1 : 0);
    if (auto r = st->run(); !r) return store::fail(store::sql_error(db, r.error()));
  }
  if (auto c = txn.commit(); !c) return c;
  library.archive_needs_writing = true;
  return {};
}

}  // namespace tarno::upkeep
