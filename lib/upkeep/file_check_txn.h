// A write transaction on the library's writer connection for the file check
// and relinking: BEGIN, COMMIT, and ROLLBACK when dropped while still open.
#pragma once

#include "store/error.h"
#include "store/library_settings.h"
#include "sql/sql.h"

namespace tarno::upkeep {

using store::exec_sql;
using store::Result;

class WriteTransaction {
 public:
  explicit WriteTransaction(sql::Database& db) : db_(db) {}
  ~WriteTransaction() {
    if (open_) (void)db_.exec("ROLLBACK");
  }
  WriteTransaction(const WriteTransaction&) = delete;
  WriteTransaction& operator=(const WriteTransaction&) = delete;

  [[nodiscard]] Result<void> begin() {
    if (auto done = exec_sql(db_, "BEGIN"); !done) return done;
    open_ = true;
    return {};
  }
  [[nodiscard]] Result<void> commit() {
    if (auto done = exec_sql(db_, "COMMIT"); !done) return done;
    open_ = false;
    return {};
  }

 private:
  sql::Database& db_;
  bool open_ = false;
};

}  // namespace tarno::upkeep
