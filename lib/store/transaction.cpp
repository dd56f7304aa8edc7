#include "store/transaction.h"

#include <sqlite3.h>

#include "store/library_settings.h"

namespace tarno::store {

Result<void> in_transaction(sql::Database& db, TransactionStart start, const std::function<Result<void>()>& work) {
  const char* begin = start == TransactionStart::immediate ? "BEGIN IMMEDIATE" : "BEGIN DEFERRED";
  if (auto begun = exec_sql(db, begin); !begun) return begun;
  auto done = work();
  if (done) done = exec_sql(db, "COMMIT");
  if (!done && sqlite3_get_autocommit(db.get()) == 0) (void)db.exec("ROLLBACK");
  return done;
}

}  // namespace tarno::store
