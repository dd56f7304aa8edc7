#include "store/statement_cache.h"

#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace tarno::store {
namespace {

sql::Database memory_db() {
  auto db = sql::Database::open(":memory:");
  EXPECT_TRUE(db);
  return std::move(*db);
}

// The SQL texts of every statement the connection still holds (none are
// finalised behind the cache's back).
std::multiset<std::string> live_statements(sql::Database& db) {
  std::multiset<std::string> out;
  for (sqlite3_stmt* st = sqlite3_next_stmt(db.get(), nullptr); st != nullptr; st = sqlite3_next_stmt(db.get(), st)) {
    out.insert(sqlite3_sql(st));
  }
  return out;
}

std::string text_of(int n) { return fmt::format("SELECT {}", n); }

void use(sql::Database& db, const std::string& text) {
  auto st = prepare_cached(db, text);
  ASSERT_TRUE(st) << st.error().display();
  auto row = st->step();
  ASSERT_TRUE(row && *row);
}

TEST(StatementCache, ReusesTheStatementOfAText) {
  sql::Database db = memory_db();
  StatementCache cache(db, 16);
  sqlite3_stmt* first = nullptr;
  {
    auto st = prepare_cached(db, "SELECT 1");
    ASSERT_TRUE(st);
    first = st->get();
  }
  auto again = prepare_cached(db, "SELECT 1");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->get(), first);
  EXPECT_EQ(cache.size(), 0u);  // lent out
}

TEST(StatementCache, FullCacheFinalisesTheLeastRecentlyUsed) {
  sql::Database db = memory_db();
  StatementCache cache(db, 16);
  for (int i = 1; i <= 16; ++i) use(db, text_of(i));
  EXPECT_EQ(cache.size(), 16u);
  EXPECT_EQ(cache.evictions(), 0u);

  use(db, text_of(1));   // 1 becomes the most recent; 2 is now the oldest
  use(db, text_of(17));  // needs room
  EXPECT_EQ(cache.size(), 16u);
  EXPECT_EQ(cache.evictions(), 1u);
  auto live = live_statements(db);
  EXPECT_EQ(live.size(), 16u);
  EXPECT_EQ(live.count(text_of(2)), 0u);
  EXPECT_EQ(live.count(text_of(1)), 1u);
  EXPECT_EQ(live.count(text_of(17)), 1u);

  for (int i = 18; i <= 40; ++i) use(db, text_of(i));
  EXPECT_EQ(cache.size(), 16u);
  EXPECT_EQ(cache.evictions(), 24u);
  EXPECT_EQ(live_statements(db).size(), 16u);
}

TEST(StatementCache, KeepsTwoCopiesOfOneTextLentAtOnce) {
  sql::Database db = memory_db();
  StatementCache cache(db, 4);
  {
    auto a = prepare_cached(db, "SELECT 1");
    auto b = prepare_cached(db, "SELECT 1");
    ASSERT_TRUE(a && b);
    EXPECT_NE(a->get(), b->get());
  }
  EXPECT_EQ(cache.size(), 2u);
  for (int i = 2; i <= 4; ++i) use(db, text_of(i));  // both copies of "SELECT 1" are the oldest
  use(db, text_of(5));
  EXPECT_EQ(cache.evictions(), 2u);
  EXPECT_EQ(live_statements(db).count("SELECT 1"), 0u);
  EXPECT_EQ(live_statements(db).size(), 4u);
}

TEST(StatementCache, ReturnedStatementsAreReset) {
  sql::Database db = memory_db();
  ASSERT_TRUE(db.exec("CREATE TABLE t(x); INSERT INTO t VALUES (1), (2)"));
  StatementCache cache(db, 2);
  {
    auto st = prepare_cached(db, "SELECT x FROM t");
    ASSERT_TRUE(st);
    ASSERT_TRUE(*st->step());  // left in the middle of its rows
  }
  EXPECT_EQ(sqlite3_stmt_busy(sqlite3_next_stmt(db.get(), nullptr)), 0);
  auto again = prepare_cached(db, "SELECT x FROM t");
  ASSERT_TRUE(again && *again->step());
  EXPECT_EQ(again->column_int(0), 1);
}

TEST(StatementCache, WithoutACacheStatementsAreFinalisedWhenDropped) {
  sql::Database db = memory_db();
  use(db, "SELECT 1");
  EXPECT_TRUE(live_statements(db).empty());
}

TEST(StatementCache, PrepareFailureIsALibraryError) {
  sql::Database db = memory_db();
  StatementCache cache(db, 2);
  auto st = prepare_cached(db, "SELECT nothing FROM nowhere");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().code(), "library.internal");
  EXPECT_EQ(cache.size(), 0u);
}

}  // namespace
}  // namespace tarno::store
