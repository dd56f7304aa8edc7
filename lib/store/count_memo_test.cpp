#include "store/count_memo.h"

#include <gtest/gtest.h>

#include "store/test_folder.h"

namespace tarno::store {
namespace {

struct TwoConnections {
  testing::TestFolder folder;
  sql::Database writer;
  sql::Database reader;
  TwoConnections() {
    const std::string path = (folder / "t.sqlite").string();
    writer = sql::Database::open(path).value();
    EXPECT_TRUE(writer.exec("PRAGMA journal_mode = WAL; CREATE TABLE t(x); INSERT INTO t VALUES (1)").has_value());
    reader = sql::Database::open(path, SQLITE_OPEN_READONLY).value();
  }
};

std::int64_t count_rows(sql::Database& db) {
  auto st = db.prepare("SELECT count(*) FROM t").value();
  EXPECT_TRUE(st.step().value());
  return st.column_int(0);
}

// Counts through the memo, noting how often the count really ran.
struct Counter {
  sql::Database& db;
  int runs = 0;
  Result<std::int64_t> operator()(const std::string& key) {
    return count_remembered(db, key, [&]() -> Result<std::int64_t> {
      ++runs;
      return count_rows(db);
    });
  }
};

TEST(CountMemo, ReusedUntilAnotherConnectionCommits) {
  TwoConnections c;
  Counter counter{c.reader};
  EXPECT_EQ(counter("all").value(), 1);
  EXPECT_EQ(counter("all").value(), 1);
  EXPECT_EQ(counter.runs, 1);
  ASSERT_TRUE(c.writer.exec("INSERT INTO t VALUES (2)").has_value());
  EXPECT_EQ(counter("all").value(), 2);
  EXPECT_EQ(counter.runs, 2);
  count_memo_forget(c.reader);
  EXPECT_EQ(counter("all").value(), 2);
  EXPECT_EQ(counter.runs, 3);
}

TEST(CountMemo, WritableConnectionsAlwaysCount) {
  TwoConnections c;
  Counter counter{c.writer};
  EXPECT_EQ(counter("all").value(), 1);
  // Its own commit leaves its data version alone; a memo would miss it.
  ASSERT_TRUE(c.writer.exec("INSERT INTO t VALUES (2)").has_value());
  EXPECT_EQ(counter("all").value(), 2);
  EXPECT_EQ(counter.runs, 2);
}

TEST(CountMemo, FailuresAreNotRememberedAndOldEntriesMakeRoom) {
  TwoConnections c;
  int runs = 0;
  auto failing = [&]() -> Result<std::int64_t> {
    ++runs;
    return fail(LibraryError::internal("count failed"));
  };
  EXPECT_FALSE(count_remembered(c.reader, "bad", failing).has_value());
  EXPECT_FALSE(count_remembered(c.reader, "bad", failing).has_value());
  EXPECT_EQ(runs, 2);

  Counter counter{c.reader};
  for (std::size_t i = 0; i <= kCountMemoEntries; ++i) (void)counter("key " + std::to_string(i));
  EXPECT_EQ(counter.runs, static_cast<int>(kCountMemoEntries) + 1);
  (void)counter("key " + std::to_string(kCountMemoEntries));  // newest: kept
  EXPECT_EQ(counter.runs, static_cast<int>(kCountMemoEntries) + 1);
  (void)counter("key 0");  // oldest: made room
  EXPECT_EQ(counter.runs, static_cast<int>(kCountMemoEntries) + 2);
}

}  // namespace
}  // namespace tarno::store
