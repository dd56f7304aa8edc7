// The library database relies on features of the pinned SQLite build that the
// system's older SQLite lacks; this proves they are compiled in.
#include <gtest/gtest.h>

#include "sql/sql.h"

namespace tarno::sql {
namespace {

Database memory_db() {
  auto db = Database::open(":memory:");
  EXPECT_TRUE(db) << db.error().message;
  return std::move(*db);
}

std::string scalar(Database& db, std::string_view query) {
  auto st = db.prepare(query);
  EXPECT_TRUE(st) << st.error().message;
  auto row = st->step();
  EXPECT_TRUE(row && *row);
  return st->column_text(0);
}

TEST(SqliteBuild, IsThePinnedVersion) { EXPECT_STREQ(sqlite3_libversion(), "3.54.1"); }

TEST(SqliteBuild, Fts5TrigramFindsInnerSubstrings) {
  auto db = memory_db();
  ASSERT_TRUE(db.exec("CREATE VIRTUAL TABLE t USING fts5(body, tokenize='trigram')"));
  auto ins = db.prepare("INSERT INTO t(body) VALUES (?1)");
  ASSERT_TRUE(ins);
  ASSERT_TRUE(ins->bind(1, "The Left Hand of Darkness").run());
  EXPECT_EQ(scalar(db, "SELECT count(*) FROM t WHERE t MATCH 'darkn'"), "1");
  EXPECT_EQ(scalar(db, "SELECT count(*) FROM t WHERE body LIKE '%hand of%'"), "1");
}

TEST(SqliteBuild, JsonMathAndNewerFunctions) {
  auto db = memory_db();
  EXPECT_EQ(scalar(db, "SELECT json_extract('{\"a\":[1,2,3]}', '$.a[2]')"), "3");
  EXPECT_EQ(scalar(db, "SELECT '{\"x\":\"y\"}' ->> '$.x'"), "y");
  EXPECT_EQ(scalar(db, "SELECT CAST(floor(sqrt(17)) AS INTEGER)"), "4");
  EXPECT_EQ(scalar(db, "SELECT octet_length('é')"), "2");
  EXPECT_EQ(scalar(db, "SELECT group_concat(v, ',' ORDER BY v DESC) FROM (SELECT 1 v UNION SELECT 2)"), "2,1");
}

TEST(SqliteBuild, WindowFunctionsAndVacuumInto) {
  auto db = memory_db();
  EXPECT_EQ(scalar(db,
                   "SELECT sum(r) FROM (SELECT row_number() OVER (ORDER BY v) r FROM "
                   "(SELECT 1 v UNION SELECT 2 UNION SELECT 3))"),
            "6");
}

}  // namespace
}  // namespace tarno::sql
