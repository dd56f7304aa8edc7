#include "store/sql_functions.h"

#include <gtest/gtest.h>

namespace tarno::store {
namespace {

sql::Database memory_db() {
  auto db = sql::Database::open(":memory:");
  EXPECT_TRUE(db);
  EXPECT_TRUE(sql_functions_register(*db));
  return std::move(*db);
}

// Answers the first column of a one-row query as text, "NULL" for NULL and
// "blob:<size>" for blobs.
std::string scalar(sql::Database& db, const std::string& query) {
  auto st = db.prepare(query);
  if (!st) return "prepare: " + st.error().message;
  auto row = st->step();
  if (!row) return "error: " + row.error().message;
  switch (sqlite3_column_type(st->get(), 0)) {
    case SQLITE_NULL:
      return "NULL";
    case SQLITE_BLOB:
      return "blob:" + std::to_string(sqlite3_column_bytes(st->get(), 0));
    default:
      return st->column_text(0);
  }
}

TEST(SqlFunctions, ScalarContract) {
  sql::Database db = memory_db();
  struct Case {
    const char* query;
    const char* result;
  };
  const Case cases[] = {
      {"SELECT tb_fold(NULL)", "NULL"},
      {"SELECT tb_fold(42)", "NULL"},
      {"SELECT tb_fold(x'00')", "NULL"},
      {"SELECT tb_fold('')", ""},
      {"SELECT tb_fold('ÉCOLE')", "ecole"},
      {"SELECT tb_contains('', 'abc')", "1"},
      {"SELECT tb_contains(NULL, 'abc')", "1"},
      {"SELECT tb_contains('a', NULL)", "0"},
      {"SELECT tb_contains('a', 7)", "0"},
      {"SELECT tb_contains('ÉCO', 'une ecole')", "1"},
      {"SELECT tb_contains('x', 'une ecole')", "0"},
      {"SELECT tb_contains('eco', 'ÉCOLE')", "0"},  // the haystack is compared unchanged
      {"SELECT tb_author_key(NULL, 'Tolstoy')", "NULL"},
      {"SELECT tb_author_key('Leo Tolstoy', '   ') = tb_author_key('Leo Tolstoy', NULL)", "1"},
      {"SELECT tb_author_key('Anyone', 'Tolstoy, Leo') = tb_author_key('Other', 'Tolstoy, Leo')", "1"},
      {"SELECT tb_author_key('Leo Tolstoy', NULL) = tb_sort_key('Tolstoy Leo')", "1"},
      {"SELECT tb_sort_key(3)", "NULL"},
      {"SELECT tb_sort_key('Book 2') < tb_sort_key('Book 10')", "1"},
      {"SELECT tb_sort_language()", "en"},
      {"SELECT tb_fold(CAST(x'C328' AS TEXT))", "error: invalid UTF-8 sequence at byte 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(scalar(db, c.query), c.result);
  }
  EXPECT_EQ(scalar(db, "SELECT tb_collation_data()"), collation_data_id());
}

TEST(SqlFunctions, SortLanguageIsPerConnection) {
  sql::Database ru = memory_db();
  sql::Database en = memory_db();
  ASSERT_TRUE(sort_functions_register(ru, "ru"));
  EXPECT_EQ(scalar(ru, "SELECT tb_sort_language()"), "ru");
  EXPECT_EQ(scalar(en, "SELECT tb_sort_language()"), "en");
  // Swedish sorts "ö" after "z"; English does not.
  sql::Database sv = memory_db();
  ASSERT_TRUE(sort_functions_register(sv, "sv"));
  EXPECT_EQ(scalar(sv, "SELECT tb_sort_key('ö') > tb_sort_key('z')"), "1");
  EXPECT_EQ(scalar(en, "SELECT tb_sort_key('ö') > tb_sort_key('z')"), "0");
}

TEST(SqlFunctions, ContainsFoldsABoundNeedleForEveryRow) {
  sql::Database db = memory_db();
  ASSERT_TRUE(
      db.exec("CREATE TABLE t(text TEXT); INSERT INTO t VALUES ('war and peace'), ('anna karenina'),"
              "('peace'), (NULL)"));
  auto st = db.prepare("SELECT count(*) FROM t WHERE tb_contains(?1, text)");
  ASSERT_TRUE(st);
  st->bind(1, "PEACE");
  ASSERT_TRUE(st->step().value());
  EXPECT_EQ(st->column_int(0), 2);
}

}  // namespace
}  // namespace tarno::store
