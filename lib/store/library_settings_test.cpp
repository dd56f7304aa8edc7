#include "store/library_settings.h"

#include <gtest/gtest.h>

namespace tarno::store {
namespace {

sql::Database settings_db() {
  auto db = sql::Database::open(":memory:");
  EXPECT_TRUE(db);
  EXPECT_TRUE(
      db->exec("CREATE TABLE settings(key TEXT PRIMARY KEY, value TEXT NOT NULL) WITHOUT ROWID;"
               "CREATE TABLE meta(key TEXT PRIMARY KEY, value TEXT NOT NULL) WITHOUT ROWID;"
               "CREATE TABLE books(id INTEGER PRIMARY KEY, title TEXT);"
               "CREATE INDEX books_title ON books(title);"
               "CREATE TABLE tags(id INTEGER PRIMARY KEY, name TEXT UNIQUE);"));
  return std::move(*db);
}

TEST(LibrarySettings, ReadWriteAndUpsert) {
  sql::Database db = settings_db();
  EXPECT_EQ(library_setting_read(db, "sort_language").value(), std::nullopt);
  ASSERT_TRUE(library_setting_write(db, "sort_language", "de"));
  ASSERT_TRUE(library_setting_write(db, "sort_language", "ru"));
  EXPECT_EQ(library_setting_read(db, "sort_language").value(), "ru");
  ASSERT_TRUE(library_settings_write_pair(db, "a", "1", "b", "2"));
  EXPECT_EQ(library_setting_read(db, "b").value(), "2");
  // NOT NULL on the second row: neither row is written.
  auto st = db.prepare("INSERT INTO settings(key, value) VALUES ('c', '3'), ('d', NULL)");
  ASSERT_TRUE(st);
  EXPECT_FALSE(st->run());
  EXPECT_EQ(library_setting_read(db, "c").value(), std::nullopt);
}

TEST(LibrarySettings, IdentityAndProbes) {
  sql::Database db = settings_db();
  auto uid = read_library_uid(db);
  ASSERT_FALSE(uid);
  EXPECT_EQ(uid.error().code(), "library.internal");
  ASSERT_TRUE(db.exec("INSERT INTO meta VALUES ('library_uid', 'abc')"));
  EXPECT_EQ(read_library_uid(db).value(), "abc");

  EXPECT_TRUE(table_exists(db, "books").value());
  EXPECT_FALSE(table_exists(db, "nope").value());
  EXPECT_TRUE(column_exists(db, "books", "title").value());
  EXPECT_FALSE(column_exists(db, "books", "rating").value());
  EXPECT_FALSE(column_exists(db, "nope", "title").value());
  auto index = read_index_sql(db, "books_title").value();
  ASSERT_TRUE(index.has_value());
  EXPECT_EQ(index->value_or(""), "CREATE INDEX books_title ON books(title)");
  EXPECT_FALSE(read_index_sql(db, "books").value().has_value());  // a table, not an index
  // A UNIQUE column of a rowid table gets an index SQLite made itself, with no SQL text.
  auto automatic = read_index_sql(db, "sqlite_autoindex_tags_1").value();
  ASSERT_TRUE(automatic.has_value());
  EXPECT_FALSE(automatic->has_value());
}

TEST(LibrarySettings, ResolvesOnlyPathsInsideTheRoot) {
  struct Case {
    const char* stored;
    const char* resolved;  // nullptr: refused
  };
  const Case cases[] = {
      {"Author/Title.epub", "/Books/Author/Title.epub"},
      {"Author//Title.epub", "/Books/Author/Title.epub"},
      {"Author/", "/Books/Author"},
      {"a..b/c.epub", "/Books/a..b/c.epub"},
      {"", nullptr},
      {"/etc/passwd", nullptr},
      {"../outside.epub", nullptr},
      {"Author/../../outside.epub", nullptr},
      {"Author/..", nullptr},
      {"a\\b", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    auto r = resolve_library_path("/Books", c.stored);
    if (c.resolved) {
      ASSERT_TRUE(r);
      EXPECT_EQ(r->string(), c.resolved);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().display(), "library.invalid: unsafe library path");
    }
  }
}

}  // namespace
}  // namespace tarno::store
