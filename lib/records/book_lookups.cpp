#include "records/book_lookups.h"

#include "store/library_settings.h"

namespace tarno::records {

store::Result<void> book_exists_check(sql::Database& db, std::int64_t book_id) {
  auto st = db.prepare("SELECT 1 FROM books WHERE id = ?1");
  if (!st) return tl::unexpected(store::sql_error(db, st.error()));
  st->bind(1, book_id);
  auto row = st->step();
  if (!row) return tl::unexpected(store::sql_error(db, row.error()));
  if (!*row) return tl::unexpected(store::LibraryError::book_not_found());
  return {};
}

}  // namespace tarno::records
