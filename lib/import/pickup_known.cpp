#include "import/pickup_known.h"

#include "records/book_paths.h"
#include "store/library_settings.h"

namespace tarno::import {

store::Result<PickupKnown> pickup_known_read(sql::Database& db) {
  PickupKnown known;
  auto keys = db.prepare("SELECT path_key FROM files");
  if (!keys) return store::fail(store::sql_error(db, keys.error()));
  for (;;) {
    auto row = keys->step();
    if (!row) return store::fail(store::sql_error(db, row.error()));
    if (!*row) break;
    known.path_keys.insert(keys->column_text(0));
  }
  auto targets = db.prepare("SELECT to_path FROM rename_jobs WHERE to_path IS NOT NULL");
  if (!targets) return store::fail(store::sql_error(db, targets.error()));
  for (;;) {
    auto row = targets->step();
    if (!row) return store::fail(store::sql_error(db, row.error()));
    if (!*row) break;
    known.path_keys.insert(records::path_key_of(targets->column_text(0)));
  }
  auto missing = db.prepare("SELECT size, sha256 FROM files WHERE missing = 1");
  if (!missing) return store::fail(store::sql_error(db, missing.error()));
  for (;;) {
    auto row = missing->step();
    if (!row) return store::fail(store::sql_error(db, row.error()));
    if (!*row) break;
    std::int64_t size = missing->column_int(0);
    if (size >= 0) known.missing_by_size[static_cast<std::uint64_t>(size)].insert(missing->column_text(1));
  }
  return known;
}

}  // namespace tarno::import
