#include "store/reader_pool.h"

#include <thread>

#include <gtest/gtest.h>

#include "store/test_folder.h"

namespace tarno::store {
namespace {

using namespace std::chrono_literals;
using testing::TestFolder;

void make_database(const TestFolder& dir) {
  std::filesystem::create_directories(dir / ".tarnobooks");
  auto db = sql::Database::open((dir / ".tarnobooks" / "library.sqlite").string());
  ASSERT_TRUE(db);
  ASSERT_TRUE(db->exec("PRAGMA journal_mode = WAL; CREATE TABLE t(x); INSERT INTO t VALUES (1)"));
}

TEST(ReaderPool, LendsAtMostFourAndTimesOutTheFifth) {
  TestFolder dir;
  make_database(dir);
  auto pool = library_pool_new(dir.path());
  std::vector<PooledConnection> lent;
  for (int i = 0; i < 4; ++i) {
    auto c = library_pool_get(pool, 50ms);
    ASSERT_TRUE(c) << c.error().display();
    lent.push_back(std::move(*c));
  }
  EXPECT_EQ(pool->open_count(), 4u);
  auto fifth = library_pool_get(pool, 50ms);
  ASSERT_FALSE(fifth);
  EXPECT_EQ(fifth.error().code(), "library.busy");

  // A waiter gets the connection returned while it waits.
  sqlite3* returned = lent.back().db().get();
  std::thread giver([&] {
    std::this_thread::sleep_for(20ms);
    lent.pop_back();
  });
  auto waited = library_pool_get(pool, 5s);
  giver.join();
  ASSERT_TRUE(waited);
  EXPECT_EQ(waited->db().get(), returned);
  EXPECT_EQ(pool->open_count(), 4u);
}

TEST(ReaderPool, ReusesTheLastReturnedAndRollsBackOpenTransactions) {
  TestFolder dir;
  make_database(dir);
  auto pool = library_pool_new(dir.path());
  std::optional<PooledConnection> a, b;
  a.emplace(library_pool_get(pool).value());
  b.emplace(library_pool_get(pool).value());
  sqlite3* second_handle = b->db().get();
  ASSERT_TRUE(b->db().exec("BEGIN; SELECT * FROM t"));
  EXPECT_FALSE(b->db().exec("INSERT INTO t VALUES (2)"));  // readers are query-only
  auto st = b->db().prepare("SELECT tb_sort_language()");
  ASSERT_TRUE(st && st->step().value());
  EXPECT_EQ(st->column_text(0), "en");
  st = sql::Statement();
  a.reset();  // returned first
  b.reset();  // returned last, with its transaction open
  auto again = library_pool_get(pool);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->db().get(), second_handle);
  EXPECT_EQ(sqlite3_get_autocommit(again->db().get()), 1);
}

TEST(ReaderPool, EachConnectionCachesSixteenStatementsAcrossLoans) {
  TestFolder dir;
  make_database(dir);
  auto pool = library_pool_new(dir.path());
  sqlite3_stmt* cached = nullptr;
  {
    auto c = library_pool_get(pool);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->statements().capacity(), kReaderStatementCapacity);
    EXPECT_EQ(kReaderStatementCapacity, 16u);
    auto st = prepare_cached(c->db(), "SELECT x FROM t");
    ASSERT_TRUE(st && st->step().value());
    cached = st->get();
  }
  auto c = library_pool_get(pool);
  ASSERT_TRUE(c);
  {
    auto st = prepare_cached(c->db(), "SELECT x FROM t");
    ASSERT_TRUE(st);
    EXPECT_EQ(st->get(), cached);  // the same connection keeps its prepared statement
  }
  for (int i = 0; i < 20; ++i) {
    auto st = prepare_cached(c->db(), "SELECT " + std::to_string(i) + " FROM t");
    ASSERT_TRUE(st);
  }
  EXPECT_EQ(c->statements().size(), 16u);
  EXPECT_EQ(c->statements().evictions(), 5u);
  int live = 0;
  for (sqlite3_stmt* st = sqlite3_next_stmt(c->db().get(), nullptr); st; st = sqlite3_next_stmt(c->db().get(), st)) {
    ++live;
  }
  EXPECT_EQ(live, 16);
}

TEST(ReaderPool, MissingDatabaseIsNotALibrary) {
  TestFolder dir;
  auto pool = library_pool_new(dir.path());
  auto c = library_pool_get(pool, 10ms);
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().code(), "library.not_a_library");
  EXPECT_EQ(pool->open_count(), 0u);
}

}  // namespace
}  // namespace tarno::store
