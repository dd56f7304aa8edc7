#include "schema/tally_move.h"

#include "schema/migration_steps_tally.h"
#include "store/library_settings.h"
#include "store/statement_cache.h"

namespace tarno::schema {
using namespace ::tarno::store;

Result<bool> tally_trash_hold(sql::Database& db, std::string_view set, bool trash) {
  auto kept = prepare_cached(db,
                             "SELECT EXISTS (SELECT 1 FROM sqlite_schema WHERE type = 'table' AND name = "
                             "'facet_tally_hold')");
  if (!kept) return fail(kept.error());
  auto row = kept->step();
  if (!row) return fail(sql_error(db, row.error()));
  if (!*row || kept->column_int(0) == 0) return false;
  if (auto r = exec_sql(db, "INSERT INTO facet_tally_hold(held) VALUES (1)"); !r) return fail(r.error());
  if (auto r = exec_sql(db, detail::tally_trash_move_sql(set, trash)); !r) {
    (void)tally_trash_release(db);
    return fail(r.error());
  }
  return true;
}

Result<void> tally_trash_release(sql::Database& db) { return exec_sql(db, "DELETE FROM facet_tally_hold"); }

}  // namespace tarno::schema
