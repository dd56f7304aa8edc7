#include "upkeep/cover_keys.h"

#include "store/library_settings.h"

namespace tarno::upkeep {

store::Result<std::vector<std::string>> cover_keys_in_use_read(sql::Database& db) {
  auto st = db.prepare("SELECT sha256 FROM files UNION SELECT cover FROM books WHERE cover IS NOT NULL");
  if (!st) return store::fail(store::sql_error(db, st.error()));
  std::vector<std::string> keys;
  for (;;) {
    auto row = st->step();
    if (!row) return store::fail(store::sql_error(db, row.error()));
    if (!*row) break;
    keys.push_back(st->column_text(0));
  }
  return keys;
}

}  // namespace tarno::upkeep
