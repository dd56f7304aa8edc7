// Small switches on a library connection that the open, restore and close
// paths throw: folding the write-ahead log back into the database, turning
// query-only mode on or off, and getting a freshly copied database ready to
// be changed (rollback journal, no trusted schema).
//
//   (void)wal_checkpoint_truncate(library.writer());
#pragma once

#include "sql/sql.h"
#include "store/error.h"

namespace tarno::store {

// PRAGMA wal_checkpoint(TRUNCATE). Errors: converted SQLite failures.
[[nodiscard]] Result<void> wal_checkpoint_truncate(sql::Database& db);

// PRAGMA query_only = ON / OFF. Errors: converted SQLite failures.
[[nodiscard]] Result<void> query_only_set(sql::Database& db, bool on);

// trusted_schema OFF and journal_mode DELETE, for a copy about to be
// migrated on its own. Errors: converted SQLite failures.
[[nodiscard]] Result<void> copied_database_prepare(sql::Database& db);

}  // namespace tarno::store
