#include "store/connection_steps.h"

#include "store/library_settings.h"

namespace tarno::store {

Result<void> wal_checkpoint_truncate(sql::Database& db) { return exec_sql(db, "PRAGMA wal_checkpoint(TRUNCATE)"); }

Result<void> query_only_set(sql::Database& db, bool on) {
  return exec_sql(db, on ? "PRAGMA query_only = ON" : "PRAGMA query_only = OFF");
}

Result<void> copied_database_prepare(sql::Database& db) {
  return exec_sql(db, "PRAGMA trusted_schema = OFF; PRAGMA journal_mode = DELETE");
}

}  // namespace tarno::store
