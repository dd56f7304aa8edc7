#include "schema/schema.h"

#include <fmt/format.h>

#include "schema/migration_steps.h"

namespace tarno::schema {

base::Result<int> read_user_version(sql::Database& db) {
  auto query = db.prepare("PRAGMA user_version");
  if (!query) return tl::unexpected(query.error());
  auto row = query->step();
  if (!row) return tl::unexpected(row.error());
  return *row ? static_cast<int>(query->column_int(0)) : 0;
}

base::Result<void> create_library_schema(sql::Database& db) {
  auto version = read_user_version(db);
  if (!version) return tl::unexpected(version.error());
  if (*version != 0) return base::fail("sql.schema", fmt::format("expected user_version 0, found {}", *version));
  if (auto begun = db.exec("BEGIN IMMEDIATE"); !begun) return begun;
  auto done = run_migration_steps(db, 0, kSchemaVersion);
  if (done) done = db.exec(fmt::format("PRAGMA user_version = {}", kSchemaVersion));
  if (done) done = db.exec("COMMIT");
  if (!done) (void)db.exec("ROLLBACK");
  return done;
}

}  // namespace tarno::schema
