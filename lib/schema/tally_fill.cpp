#include "schema/tally_fill.h"

#include <sqlite3.h>

#include <fmt/format.h>

#include "schema/migration_steps_tally.h"
#include "store/library_settings.h"

namespace tarno::schema {
using namespace ::tarno::store;

namespace {

Result<bool> tally_pending(sql::Database& db) {
  auto st = db.prepare(fmt::format("SELECT EXISTS (SELECT 1 FROM facet_tally WHERE {})", detail::kTallyPendingRow));
  if (!st) return fail(sql_error(db, st.error()));
  auto row = st->step();
  if (!row) return fail(sql_error(db, row.error()));
  return *row && st->column_int(0) != 0;
}

void rollback(sql::Database& db) {
  if (sqlite3_get_autocommit(db.get()) == 0) (void)db.exec("ROLLBACK");
}

}  // namespace

Result<void> tally_snapshot_begin(sql::Database& own) {
  if (auto r = exec_sql(own, "BEGIN"); !r) return r;
  auto pending = tally_pending(own);
  if (!pending || !*pending) {
    rollback(own);
    if (!pending) return fail(pending.error());
    return fail(LibraryError::internal("the sidebar counts are not pending"));
  }
  return {};
}

Result<void> tally_snapshot_count(sql::Database& own) {
  if (auto r = exec_sql(own, detail::tally_fresh_sql() + "COMMIT;"); !r) {
    rollback(own);
    return r;
  }
  return {};
}

Result<bool> tally_fresh_apply(sql::Database& own) {
  if (auto r = exec_sql(own, "BEGIN IMMEDIATE"); !r) return fail(r.error());
  auto pending = tally_pending(own);
  if (!pending || !*pending) {
    rollback(own);
    (void)own.exec("DROP TABLE IF EXISTS temp.tally_fresh; DROP TABLE IF EXISTS temp.tally_fresh_shared");
    if (!pending) return fail(pending.error());
    return false;
  }
  if (auto r = exec_sql(own, detail::tally_fresh_apply_sql() + "COMMIT;"); !r) {
    rollback(own);
    return fail(r.error());
  }
  return true;
}

}  // namespace tarno::schema
