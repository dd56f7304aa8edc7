#include "schema/migration.h"

#include <vector>

#include <gtest/gtest.h>

#include "store/library_settings.h"
#include "backup/snapshot.h"
#include "schema/sort_language.h"
#include "store/sql_functions.h"
#include "store/test_folder.h"

namespace tarno::schema {
using namespace ::tarno::store;
using namespace ::tarno::backup;
}  // namespace tarno::schema

namespace tarno::schema {
namespace {

using testing::TestFolder;

sql::Database writer_db(const std::filesystem::path& path) {
  auto db = sql::Database::open(path.string());
  EXPECT_TRUE(db);
  EXPECT_TRUE(db->exec("PRAGMA journal_mode = WAL; PRAGMA foreign_keys = ON; PRAGMA recursive_triggers = ON"));
  EXPECT_TRUE(sql_functions_register(*db));
  return std::move(*db);
}

std::int64_t count(sql::Database& db, const std::string& query) {
  auto st = db.prepare(query);
  EXPECT_TRUE(st);
  EXPECT_TRUE(st->step().value_or(false));
  return st->column_int(0);
}

base::Result<void> make_a(sql::Database& db) { return db.exec("CREATE TABLE a(x)"); }
base::Result<void> make_b(sql::Database& db) { return db.exec("CREATE TABLE b(x)"); }
base::Result<void> broken(sql::Database& db) { return db.exec("CREATE TABLE a(duplicate)"); }
base::Result<void> full_disk(sql::Database&) { return base::fail("sql.exec", "database or disk is full"); }
base::Result<void> broken_step_25(sql::Database& db) { return db.exec("SELECT no_such_function()"); }

TEST(Migration, DriverRunsPendingStepsInOneTransaction) {
  struct Case {
    const char* name;
    std::int64_t stored;
    std::vector<MigrationStep> steps;
    const char* code;  // nullptr: success
    std::int64_t version_after;
    std::int64_t tables_after;
  };
  const std::vector<Case> cases = {
      {"all from zero", 0, {{1, make_a}, {2, make_b}}, nullptr, 2, 2},
      {"only pending", 1, {{1, broken}, {2, make_b}}, nullptr, 2, 1},
      {"failing step rolls back", 0, {{1, make_a}, {2, broken}}, "library.internal", 0, 0},
      {"failing step without SQLite code", 0, {{1, make_a}, {2, full_disk}}, "library.internal", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestFolder dir;
    sql::Database db = writer_db(dir / "db.sqlite");
    ASSERT_TRUE(db.exec("PRAGMA user_version = " + std::to_string(c.stored)));
    auto r = schema_migrate(db, c.stored, c.steps);
    EXPECT_EQ(r ? std::string("ok") : r.error().code(), c.code ? c.code : "ok");
    EXPECT_EQ(pragma_int(db, "user_version").value(), c.version_after);
    EXPECT_EQ(count(db, "SELECT count(*) FROM sqlite_schema WHERE type = 'table'"), c.tables_after);
    EXPECT_EQ(sqlite3_get_autocommit(db.get()), 1);
  }
}

TEST(Migration, RealStepsBuildTheSchemaOrLeaveTheOldDatabaseWhole) {
  TestFolder dir;
  {
    sql::Database db = writer_db(dir / "new.sqlite");
    ASSERT_TRUE(schema_migrate(db, 0, migration_steps()));
    EXPECT_EQ(pragma_int(db, "user_version").value(), 26);
    EXPECT_EQ(pragma_int(db, "application_id").value(), 0x5441424B);
    ASSERT_TRUE(library_indexes_ensure(db));
    ASSERT_TRUE(sort_language_apply(db));
    EXPECT_FALSE(sort_keys_refresh(db).value());  // the steps recorded current keys
  }
  // Steps 1..24 real, 25 failing: nothing of steps 1..24 stays.
  std::vector<MigrationStep> steps(migration_steps().begin(), migration_steps().end());
  steps[24].run = broken_step_25;
  sql::Database db = writer_db(dir / "old.sqlite");
  auto r = schema_migrate(db, 0, steps);
  ASSERT_FALSE(r);
  EXPECT_EQ(pragma_int(db, "user_version").value(), 0);
  EXPECT_EQ(count(db, "SELECT count(*) FROM sqlite_schema"), 0);
}

TEST(Migration, LiveIndexesAreCheckedByDefinition) {
  struct Case {
    const char* name;
    const char* setup;
    const char* live_sql_after;  // nullptr: index absent
    bool kind_index;
  };
  const Case cases[] = {
      {"missing", "CREATE TABLE books(id INTEGER PRIMARY KEY, trashed_at TEXT, kind TEXT)",
       "CREATE INDEX books_live ON books(id) WHERE trashed_at IS NULL", true},
      {"equal but spelled differently",
       "CREATE TABLE books(id INTEGER PRIMARY KEY, trashed_at TEXT);"
       "create index books_live on books( id )  where TRASHED_AT is null",
       "CREATE INDEX books_live on books( id )  where TRASHED_AT is null", false},
      {"other column",
       "CREATE TABLE books(id INTEGER PRIMARY KEY, trashed_at TEXT);"
       "CREATE INDEX books_live ON books(trashed_at)",
       "CREATE INDEX books_live ON books(id) WHERE trashed_at IS NULL", false},
      {"no books table", "CREATE TABLE other(x)", nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto db = sql::Database::open(":memory:");
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->exec(c.setup));
    ASSERT_TRUE(library_indexes_ensure(*db));
    auto live = read_index_sql(*db, "books_live").value();
    ASSERT_EQ(live.has_value(), c.live_sql_after != nullptr);
    if (live) {
      EXPECT_EQ(live->value_or(""), c.live_sql_after);
    }
    EXPECT_EQ(read_index_sql(*db, "books_live_kind").value().has_value(), c.kind_index);
  }
}

TEST(Migration, LanguageCodeIndexIsEnsuredWhereTheTableExists) {
  struct Case {
    const char* name;
    const char* setup;
    bool index_after;
  };
  const char* kTable =
      "CREATE TABLE books(id INTEGER PRIMARY KEY, trashed_at TEXT);"
      "CREATE TABLE book_languages(book_id INTEGER NOT NULL, code TEXT NOT NULL, position INTEGER "
      "NOT NULL, PRIMARY KEY (book_id, code)) WITHOUT ROWID;";
  const Case cases[] = {
      {"missing", kTable, true},
      {"other definition",
       "CREATE TABLE books(id INTEGER PRIMARY KEY, trashed_at TEXT);"
       "CREATE TABLE book_languages(book_id INTEGER NOT NULL, code TEXT NOT NULL, position "
       "INTEGER NOT NULL, PRIMARY KEY (book_id, code)) WITHOUT ROWID;"
       "CREATE INDEX book_languages_code ON book_languages(position)",
       true},
      {"no languages table", "CREATE TABLE books(id INTEGER PRIMARY KEY, trashed_at TEXT)", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto db = sql::Database::open(":memory:");
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->exec(c.setup));
    ASSERT_TRUE(library_indexes_ensure(*db));
    auto index = read_index_sql(*db, "book_languages_code").value();
    ASSERT_EQ(index.has_value(), c.index_after);
    if (index) {
      EXPECT_EQ(index->value_or(""), "CREATE INDEX book_languages_code ON book_languages(code)");
    }
  }
}

TEST(Migration, SortKeysAreRebuiltWhenStaleAndIndexesKeepTheirDefinitions) {
  TestFolder dir;
  sql::Database db = writer_db(dir / "lib.sqlite");
  ASSERT_TRUE(schema_migrate(db, 0, migration_steps()));
  const char* names[] = {"books_by_title",       "books_by_author",      "books_by_series",     "books_by_title_kind",
                         "books_by_author_kind", "books_by_series_kind", "books_by_rating_kind"};
  std::vector<std::optional<std::optional<std::string>>> before;
  for (const char* n : names) before.push_back(read_index_sql(db, n).value());
  ASSERT_TRUE(db.exec("DELETE FROM settings WHERE key = 'sort_keys'"));
  EXPECT_TRUE(sort_keys_refresh(db).value());
  EXPECT_TRUE(sort_keys_current(db, "en").value());
  for (std::size_t i = 0; i < std::size(names); ++i) {
    SCOPED_TRACE(names[i]);
    auto after = read_index_sql(db, names[i]).value();
    ASSERT_EQ(after.has_value(), before[i].has_value());
    if (after) {
      EXPECT_TRUE(sql_text_equal(after->value_or(""), before[i]->value_or("")))
          << after->value_or("") << " vs " << before[i]->value_or("");
    }
  }
  EXPECT_FALSE(sort_keys_refresh(db).value());
}

}  // namespace
}  // namespace tarno::schema

namespace tarno::schema {
namespace {

// The two triggers on books as libraries made before the guard hold them.
constexpr std::string_view kUnguardedTriggers =
    "DROP TRIGGER books_index_text; DROP TRIGGER books_index_title;\n"
    "CREATE TRIGGER books_index_text AFTER UPDATE OF title, publisher ON books BEGIN\n"
    "DELETE FROM books_text WHERE id = new.id;\n"
    "INSERT INTO books_text(id, text) SELECT id, text FROM books_search_source WHERE id = new.id;\nEND;\n"
    "CREATE TRIGGER books_index_title AFTER UPDATE OF title, title_sort ON books BEGIN\n"
    "UPDATE books SET title_key = tb_sort_key(COALESCE(new.title_sort, new.title)) WHERE id = new.id;\nEND;\n";

std::int64_t search_hits(sql::Database& db, std::string_view word) {
  auto st = db.prepare("SELECT count(*) FROM books_search WHERE books_search MATCH ?1");
  EXPECT_TRUE(st);
  st->bind(1, word);
  EXPECT_TRUE(st->step().value_or(false));
  return st->column_int(0);
}

TEST(Migration, OldSearchTriggersAreGuardedAndKeepTheIndexRight) {
  TestFolder dir;
  sql::Database db = writer_db(dir / "old.sqlite");
  ASSERT_TRUE(schema_migrate(db, 0, migration_steps()));
  ASSERT_TRUE(db.exec(kUnguardedTriggers));
  ASSERT_TRUE(
      db.exec("INSERT INTO books(uid, title, publisher, added_at, modified_at) VALUES "
              "('u1', 'Moby Dick', 'Harper', 't', 't'), ('u2', 'Emma', NULL, 't', 't')"));
  // The old trigger recomputes the key even for an UPDATE that changes nothing.
  ASSERT_TRUE(
      db.exec("UPDATE books SET title_key = 'stale' WHERE id = 1; UPDATE books SET title = title WHERE id = 1"));
  EXPECT_NE(count(db, "SELECT title_key = 'stale' FROM books WHERE id = 1"), 1);

  ASSERT_TRUE(library_indexes_ensure(db));
  auto again = search_triggers_ensure(db);
  ASSERT_TRUE(again);
  EXPECT_FALSE(*again);  // already guarded: nothing replaced
  EXPECT_EQ(count(db,
                  "SELECT count(*) FROM sqlite_schema WHERE type = 'trigger' AND "
                  "name IN ('books_index_text', 'books_index_title') AND sql LIKE '%WHEN old.title IS NOT new.title%'"),
            2);
  EXPECT_EQ(sqlite3_get_autocommit(db.get()), 1);

  // Unchanged columns: neither trigger runs.
  ASSERT_TRUE(
      db.exec("UPDATE books SET title_key = 'stale' WHERE id = 1; "
              "UPDATE books SET title = title, publisher = publisher, title_sort = title_sort WHERE id = 1"));
  EXPECT_EQ(count(db, "SELECT title_key = 'stale' FROM books WHERE id = 1"), 1);

  // Changed columns: the search text and the key follow, NULLs included.
  struct Case {
    const char* name;
    const char* update;
    const char* word;
  };
  const Case cases[] = {
      {"title", "UPDATE books SET title = 'Billy Budd' WHERE id = 1", "budd"},
      {"publisher set", "UPDATE books SET publisher = 'Penguin' WHERE id = 2", "penguin"},
      {"publisher cleared", "UPDATE books SET publisher = NULL WHERE id = 1", "emma"},
      {"title sort", "UPDATE books SET title_sort = 'Zz' WHERE id = 2", "emma"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(db.exec(c.update));
    EXPECT_EQ(count(db,
                    "SELECT count(*) FROM books b JOIN books_text t ON t.id = b.id "
                    "JOIN books_search_source s ON s.id = b.id WHERE t.text IS NOT s.text"),
              0);
    EXPECT_EQ(count(db,
                    "SELECT count(*) FROM books b JOIN books_sort_source s ON s.id = b.id "
                    "WHERE b.title_key IS NOT s.title_key"),
              0);
    EXPECT_EQ(search_hits(db, c.word), 1);
  }
  EXPECT_EQ(search_hits(db, "moby"), 0);
  EXPECT_EQ(search_hits(db, "harper"), 0);
  EXPECT_TRUE(db.exec("INSERT INTO books_search(books_search) VALUES ('integrity-check')"));
}

}  // namespace
}  // namespace tarno::schema

namespace tarno::schema {
namespace {

// The statistics' indexes come at a writable open without a new version:
// made once, kept as they are, put back when changed, and left out of a
// library whose tables lack a column they name.
TEST(StatsIndexes, EnsuredIdempotentlyWithoutAVersionChange) {
  testing::TestFolder dir;
  sql::Database db = writer_db(dir / "lib.sqlite");
  ASSERT_TRUE(schema_migrate(db, 0, migration_steps()));
  const std::int64_t version = count(db, "PRAGMA user_version");
  const std::string wanted =
      "SELECT count(*) FROM sqlite_schema WHERE type = 'index' AND name IN ('reading_activity_stats', "
      "'reading_state_origin')";
  ASSERT_TRUE(library_indexes_ensure(db));
  EXPECT_EQ(count(db, wanted), 2);
  ASSERT_TRUE(db.exec("DROP INDEX reading_state_origin; CREATE INDEX reading_state_origin ON reading_state(origin)"));
  ASSERT_TRUE(stats_indexes_ensure(db));
  ASSERT_TRUE(stats_indexes_ensure(db));
  EXPECT_EQ(count(db, wanted), 2);
  EXPECT_EQ(count(db,
                  "SELECT count(*) FROM sqlite_schema WHERE name = 'reading_state_origin' AND sql LIKE "
                  "'%origin_name, read_at, updated_at, book_id) WHERE status <> ''unread'''"),
            1);
  EXPECT_EQ(count(db, "PRAGMA user_version"), version);
  EXPECT_EQ(sqlite3_get_autocommit(db.get()), 1);

  // A library from before these tables or columns: nothing to index, no error.
  sql::Database old = writer_db(dir / "old.sqlite");
  ASSERT_TRUE(old.exec("CREATE TABLE reading_state(book_id INTEGER PRIMARY KEY, status TEXT, updated_at TEXT)"));
  ASSERT_TRUE(stats_indexes_ensure(old));
  EXPECT_EQ(count(old, "SELECT count(*) FROM sqlite_schema WHERE type = 'index'"), 0);
}

}  // namespace
}  // namespace tarno::schema
