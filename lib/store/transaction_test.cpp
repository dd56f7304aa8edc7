#include "store/transaction.h"

#include <sqlite3.h>

#include <gtest/gtest.h>

#include "store/library_settings.h"

namespace tarno::store {
namespace {

sql::Database rows_db() {
  auto db = sql::Database::open(":memory:");
  EXPECT_TRUE(db);
  EXPECT_TRUE(db->exec("CREATE TABLE t(v INTEGER NOT NULL)"));
  return std::move(*db);
}

std::int64_t row_count(sql::Database& db) {
  auto st = db.prepare("SELECT count(*) FROM t");
  EXPECT_TRUE(st);
  EXPECT_TRUE(st->step().value());
  return st->column_int(0);
}

Result<void> insert(sql::Database& db, const char* value) {
  return exec_sql(db, std::string("INSERT INTO t(v) VALUES (") + value + ")");
}

// Whatever fails (the work, a statement in it, COMMIT), nothing the work
// wrote stays and the connection is back outside any transaction.
TEST(InTransaction, CommitsOnSuccessAndRollsBackEveryFailure) {
  struct Case {
    const char* name;
    std::function<Result<void>(sql::Database&)> work;
    bool ok;
    std::int64_t rows;
  };
  const Case cases[] = {
      {"two rows", [](sql::Database& db) { return insert(db, "1").and_then([&] { return insert(db, "2"); }); }, true,
       2},
      {"second statement fails",
       [](sql::Database& db) { return insert(db, "1").and_then([&] { return insert(db, "NULL"); }); }, false, 0},
      {"work refuses after writing",
       [](sql::Database& db) -> Result<void> {
         (void)insert(db, "1");
         return fail(LibraryError::invalid("refused"));
       },
       false, 0},
      {"work ends the transaction itself",
       [](sql::Database& db) { return insert(db, "1").and_then([&] { return exec_sql(db, "COMMIT"); }); }, false, 1},
  };
  for (const Case& c : cases) {
    for (TransactionStart start : {TransactionStart::deferred, TransactionStart::immediate}) {
      SCOPED_TRACE(c.name);
      sql::Database db = rows_db();
      auto done = in_transaction(db, start, [&] { return c.work(db); });
      EXPECT_EQ(done.has_value(), c.ok);
      EXPECT_EQ(row_count(db), c.rows);
      EXPECT_NE(sqlite3_get_autocommit(db.get()), 0);
    }
  }
}

TEST(InTransaction, FailedBeginRunsNoWork) {
  sql::Database db = rows_db();
  ASSERT_TRUE(db.exec("BEGIN"));
  bool ran = false;
  auto done = in_transaction(db, TransactionStart::deferred, [&]() -> Result<void> {
    ran = true;
    return {};
  });
  EXPECT_FALSE(done);
  EXPECT_FALSE(ran);
  EXPECT_EQ(sqlite3_get_autocommit(db.get()), 0);  // the caller's own transaction is left as it was
}

}  // namespace
}  // namespace tarno::store
