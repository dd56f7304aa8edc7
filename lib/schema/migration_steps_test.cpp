#include "schema/migration_steps.h"

#include <gtest/gtest.h>

#include <string>

#include "schema/schema.h"
#include "schema/schema_test_functions.h"

namespace tarno::schema {
namespace {

sql::Database open_memory() {
  auto db = sql::Database::open(":memory:");
  EXPECT_TRUE(db.has_value());
  testing::register_key_functions(db->get());
  EXPECT_TRUE(db->exec("PRAGMA foreign_keys = ON; PRAGMA recursive_triggers = ON;").has_value());
  return std::move(*db);
}

// A database as an older build left it: steps 1..version, user_version set.
sql::Database database_at(int version) {
  sql::Database db = open_memory();
  auto done = run_migration_steps(db, 0, version);
  EXPECT_TRUE(done.has_value()) << done.error().message;
  EXPECT_TRUE(db.exec("PRAGMA user_version = " + std::to_string(version)).has_value());
  return db;
}

void exec(sql::Database& db, const std::string& sql) {
  auto done = db.exec(sql);
  ASSERT_TRUE(done.has_value()) << done.error().message << " in " << sql;
}

void migrate(sql::Database& db, int from) {
  exec(db, "BEGIN IMMEDIATE");
  auto done = run_migration_steps(db, from, kSchemaVersion);
  ASSERT_TRUE(done.has_value()) << done.error().message;
  exec(db, "COMMIT");
}

// Every row of a query as one text, rows separated by ";", NULL as "-".
std::string rows(sql::Database& db, const std::string& sql) {
  auto query = db.prepare(sql);
  EXPECT_TRUE(query.has_value()) << (query ? "" : query.error().message);
  if (!query) return {};
  std::string out;
  const int columns = sqlite3_column_count(query->get());
  while (*query->step()) {
    if (!out.empty()) out += ";";
    for (int i = 0; i < columns; ++i) {
      if (i > 0) out += ",";
      out += query->column_is_null(i) ? "-" : query->column_text(i);
    }
  }
  return out;
}

std::string book(int id, const std::string& title) {
  return "INSERT INTO books(id, uid, title, added_at, modified_at) VALUES (" + std::to_string(id) + ", 'u" +
         std::to_string(id) + "', '" + title + "', 't', 't');";
}

std::string file(int id, int book_id, const std::string& format, const std::string& path,
                 const std::string& derived_from = "NULL") {
  return "INSERT INTO files(id, uid, book_id, format, path, path_key, stem_key, size, mtime_ms, sha256, added_at, "
         "derived_from) VALUES (" +
         std::to_string(id) + ", 'f" + std::to_string(id) + "', " + std::to_string(book_id) + ", '" + format + "', '" +
         path + "', lower('" + path + "'), 's', 1, 1, 'x', 't', " + derived_from + ");";
}

TEST(MigrationSteps, TableIsOrderedOneToTwentySix) {
  const auto steps = migration_steps();
  ASSERT_EQ(steps.size(), 26u);
  for (size_t i = 0; i < steps.size(); ++i) {
    EXPECT_EQ(steps[i].version, static_cast<int>(i) + 1);
    EXPECT_NE(steps[i].run, nullptr);
  }
}

TEST(MigrationSteps, MatchKeysOfExistingBooks) {
  sql::Database db = database_at(2);
  exec(db,
       book(1, "The Hobbit") + book(2, "!!!") + book(3, "Alone") +
           "INSERT INTO authors(id, name, name_key) VALUES (1, 'J.R.R. Tolkien', 'a'), (2, 'Tolkien, J. R. R.', 'b'),"
           " (3, 'Some Translator', 'c');"
           "INSERT INTO book_authors VALUES (1, 1, 'author', 0), (1, 2, 'author', 1), (1, 3, 'translator', 2),"
           " (2, 1, 'author', 0), (3, 3, 'translator', 0);");
  migrate(db, 2);
  EXPECT_EQ(rows(db, "SELECT id, match_key FROM books ORDER BY id"), "1,the hobbit|j r r tolkien;2,-;3,-");
}

TEST(MigrationSteps, SearchBackfillOfExistingBooks) {
  sql::Database db = database_at(3);
  exec(db, book(1, "Émile") + book(2, "Zola") +
               "INSERT INTO tags(id, name, name_key) VALUES (1, 'Roman', 'roman');"
               "INSERT INTO book_tags VALUES (1, 1);"
               "INSERT INTO reading_state(book_id, updated_at, last_opened_at) VALUES (2, 't', 'L');");
  migrate(db, 3);
  EXPECT_EQ(rows(db, "SELECT id, replace(text, char(10), '/') FROM books_text ORDER BY id"),
            "1,emile///roman//;2,zola/////");
  EXPECT_EQ(rows(db, "SELECT id, title_key IS NOT NULL, last_read_at FROM books ORDER BY id"), "1,1,-;2,1,L");
  EXPECT_EQ(rows(db, "SELECT rowid FROM books_search WHERE books_search MATCH 'oma'"), "1");
  EXPECT_EQ(rows(db, "SELECT sort_pos FROM books ORDER BY id"), "1024.0;2048.0");
}

TEST(MigrationSteps, RatingsBecomeFavourites) {
  sql::Database db = database_at(7);
  exec(db, book(1, "High") + book(2, "Low") +
               "UPDATE books SET rating = 8 WHERE id = 1; UPDATE books SET rating = 5 WHERE id = 2;"
               "INSERT INTO provenance VALUES (1, 'rating', 'user'), (1, 'title', 'file');"
               "INSERT INTO calibre_jobs(id, source, library_key, schema_version, state, created_at)"
               " VALUES (1, 's', 'k', 1, 'finished', 't');"
               "INSERT INTO calibre_books VALUES ('k', 'a', 1, 't', '{\"rating\":4,\"title\":\"x\"}'),"
               " ('k', 'b', 2, 't', '{\"rating\":null}'), ('k', 'c', 2, 't', 'not json');"
               "INSERT INTO calibre_changes(id, job_id, book_id, calibre_uuid, fields, edited, meta) VALUES"
               " (1, 1, 1, 'a', '[\"rating\",\"title\"]', '[\"title\",\"rating\"]', '{}'),"
               " (2, 1, 1, 'a', '[\"rating\"]', '[]', '{}'),"
               " (3, 1, 2, 'b', '[\"tags\"]', '[\"tags\"]', '{}');");
  migrate(db, 7);
  EXPECT_EQ(rows(db, "SELECT id, favourite, rating FROM books ORDER BY id"), "1,1,-;2,0,-");
  EXPECT_EQ(rows(db, "SELECT field FROM provenance"), "title");
  EXPECT_EQ(rows(db, "SELECT calibre_uuid, fields FROM calibre_books ORDER BY calibre_uuid"),
            "a,{\"title\":\"x\"};b,{\"rating\":null};c,not json");
  EXPECT_EQ(rows(db, "SELECT id, fields, edited FROM calibre_changes ORDER BY id"),
            "1,[\"title\"],[\"title\"];3,[\"tags\"],[\"tags\"]");
}

TEST(MigrationSteps, StrayDerivedCopiesAndKepub) {
  sql::Database db = database_at(9);
  exec(db, book(1, "A") + file(1, 1, "epub", "a.epub") + file(2, 1, "epub", "b.epub", "1") +
               file(3, 1, "epub", "c.epub", "1") + file(4, 1, "epub", "D.KEPUB.EPUB"));
  exec(db, "PRAGMA user_version = 8");  // step 9 must still rewrite the kepub
  migrate(db, 8);
  EXPECT_EQ(rows(db, "SELECT file_id FROM stray_copies"), "3");
  EXPECT_EQ(rows(db, "SELECT id, derived_from, format FROM files ORDER BY id"), "1,-,epub;2,1,epub;3,-,epub;4,-,kepub");
  EXPECT_EQ(rows(db, "SELECT name FROM sqlite_schema WHERE name = 'files_one_copy'"), "files_one_copy");
}

TEST(MigrationSteps, ReadingStateAndProvenanceRebuilds) {
  sql::Database db = database_at(12);
  exec(db, book(1, "A") + book(2, "B") +
               "INSERT INTO reading_state(book_id, status, progress, last_opened_at, updated_at) VALUES"
               " (1, 'reading', 0.5, 'L1', 'u'), (2, 'finished', NULL, 'L2', 'u');"
               "INSERT INTO provenance VALUES (1, 'title', 'user');");
  migrate(db, 12);
  EXPECT_EQ(rows(db, "SELECT book_id, status, read_at, origin FROM reading_state ORDER BY book_id"),
            "1,reading,L1,here;2,finished,-,here");
  EXPECT_EQ(rows(db, "SELECT id, last_read_at FROM books ORDER BY id"), "1,L1;2,L2");
  EXPECT_EQ(rows(db, "SELECT book_id, field, source, source_id, at FROM provenance"), "1,title,user,-,-");
  auto definition = read_table_sql(db, "provenance");
  ASSERT_TRUE(definition.has_value() && definition->has_value());
  EXPECT_EQ((*definition)->find("ELSE source_id IS NULL AND at IS NULL END"), std::string::npos);
  exec(db, "UPDATE reading_state SET status = 'set_aside' WHERE book_id = 2");
  exec(db, "UPDATE reading_state SET last_opened_at = 'L9' WHERE book_id = 1");
  EXPECT_EQ(rows(db, "SELECT last_read_at FROM books WHERE id = 1"), "L9");  // triggers exist again
}

TEST(MigrationSteps, SetAsideTableIsKept) {
  sql::Database db = database_at(15);
  exec(db,
       "DROP TABLE reading_state;"
       "CREATE TABLE reading_state (book_id INTEGER PRIMARY KEY, status TEXT NOT NULL CHECK (status IN "
       "('unread', 'set_aside')), progress REAL, last_opened_at TEXT, updated_at TEXT NOT NULL, finished_at TEXT,"
       " origin TEXT, origin_id TEXT, origin_name TEXT, read_at TEXT, marker TEXT);");
  migrate(db, 15);
  EXPECT_EQ(rows(db, "SELECT count(*) FROM pragma_table_info('reading_state') WHERE name = 'marker'"), "1");
  EXPECT_EQ(rows(db, "SELECT count(*) FROM pragma_table_info('files') WHERE name = 'has_cover'"), "1");
}

TEST(MigrationSteps, CustomOrderKeepsExistingPositions) {
  sql::Database db = database_at(20);
  exec(db, "ALTER TABLE books ADD COLUMN sort_pos REAL;" + book(1, "Charlie") + book(2, "Alpha") + book(3, "Bravo") +
               "UPDATE books SET sort_pos = 5000.0 WHERE id = 2;");
  migrate(db, 20);
  EXPECT_EQ(rows(db, "SELECT id, sort_pos FROM books ORDER BY id"), "1,3072.0;2,5000.0;3,2048.0");
}

TEST(MigrationSteps, ComicsAreMarked) {
  sql::Database db = database_at(21);
  exec(db, book(1, "Only CBZ") + book(2, "Mixed") + book(3, "None") + file(1, 1, "CBZ", "a.cbz") +
               file(2, 2, "cbz", "b.cbz") + file(3, 2, "epub", "b.epub"));
  migrate(db, 21);
  EXPECT_EQ(rows(db, "SELECT id, kind FROM books ORDER BY id"), "1,comic;2,book;3,book");
}

TEST(MigrationSteps, AnnotationsWithNarrowSourceCheckAreRebuilt) {
  sql::Database db = database_at(16);
  exec(db,
       book(1, "A") +
           "CREATE TABLE annotations (id INTEGER PRIMARY KEY AUTOINCREMENT, book_id INTEGER NOT NULL REFERENCES "
           "books(id) ON DELETE CASCADE, file_id INTEGER REFERENCES files(id) ON DELETE SET NULL, cfi TEXT, "
           "text_excerpt TEXT NOT NULL, context_before TEXT NOT NULL DEFAULT '', context_after TEXT NOT NULL "
           "DEFAULT '', color TEXT NOT NULL DEFAULT 'amber', note TEXT NOT NULL DEFAULT '', chapter TEXT NOT NULL "
           "DEFAULT '', source TEXT NOT NULL DEFAULT 'reader' CHECK (source IN ('reader', 'kobo', 'kindle', "
           "'koreader')), external_key TEXT, created_at TEXT NOT NULL, updated_at TEXT NOT NULL);"
           "INSERT INTO annotations(id, book_id, text_excerpt, created_at, updated_at) VALUES (5, 1, 'x', 't', 't');"
           "DELETE FROM annotations; "
           "INSERT INTO annotations(id, book_id, text_excerpt, created_at, updated_at) VALUES (3, 1, 'y', 't', 't');");
  migrate(db, 16);
  EXPECT_EQ(rows(db, "SELECT id, text_excerpt FROM annotations"), "3,y");
  exec(db,
       "INSERT INTO annotations(book_id, text_excerpt, source, created_at, updated_at) "
       "VALUES (1, 'z', 'pocketbook', 't', 't')");
  EXPECT_EQ(rows(db, "SELECT id FROM annotations WHERE source = 'pocketbook'"), "6");
  EXPECT_EQ(rows(db, "SELECT count(*) FROM sqlite_schema WHERE name LIKE 'annotations_%' AND type = 'index'"), "3");
}

TEST(MigrationSteps, LaterStepsRunAgainWithoutChanges) {
  sql::Database db = database_at(26);
  exec(db, book(1, "A") + book(2, "B") + file(1, 1, "epub", "a.epub") + file(2, 2, "cbz", "b.cbz") +
               "UPDATE books SET kind = 'book' WHERE id = 2;"
               // As the import leaves them: every book has its place in the custom order.
               "UPDATE books SET sort_pos = 4096.0 - id * 1024.0;");
  const std::string schema = rows(db, "SELECT type, name, sql FROM sqlite_schema ORDER BY name");
  const std::string kept_columns = "SELECT id, sort_pos, hex(title_key), match_key, series_key FROM books ORDER BY id";
  const std::string books = rows(db, kept_columns);
  const std::string files = rows(db, "SELECT * FROM files ORDER BY id");
  migrate(db, 8);
  EXPECT_EQ(rows(db, "SELECT type, name, sql FROM sqlite_schema ORDER BY name"), schema);
  EXPECT_EQ(rows(db, kept_columns), books);
  EXPECT_EQ(rows(db, "SELECT * FROM files ORDER BY id"), files);
  // Only the kind is settled again: a book whose one file is a comic archive is a comic.
  EXPECT_EQ(rows(db, "SELECT id, kind FROM books ORDER BY id"), "1,book;2,comic");
}

TEST(MigrationSteps, EarlyStepsRefuseExistingTablesAndLeaveThemUnchanged) {
  struct Case {
    const char* name;
    int version;  // the database's real content
    int claimed;  // its user_version
  };
  const Case cases[] = {
      {"version 0 with step-1 tables", 1, 0},
      {"version 5 behind its content", 7, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sql::Database db = database_at(c.version);
    exec(db, "PRAGMA user_version = " + std::to_string(c.claimed));
    const std::string before = rows(db, "SELECT name FROM sqlite_schema ORDER BY name");
    exec(db, "BEGIN IMMEDIATE");
    auto done = run_migration_steps(db, c.claimed, kSchemaVersion);
    exec(db, "ROLLBACK");
    ASSERT_FALSE(done.has_value());
    EXPECT_NE(done.error().message.find("step " + std::to_string(c.claimed + 1) + ":"), std::string::npos)
        << done.error().message;
    EXPECT_EQ(rows(db, "SELECT name FROM sqlite_schema ORDER BY name"), before);
  }
}

TEST(MigrationSteps, ReadTableSql) {
  sql::Database db = database_at(1);
  auto present = read_table_sql(db, "meta");
  ASSERT_TRUE(present.has_value());
  ASSERT_TRUE(present->has_value());
  EXPECT_EQ((*present)->rfind("CREATE TABLE meta", 0), 0u);
  auto absent = read_table_sql(db, "books_live");  // an index, not a table
  ASSERT_TRUE(absent.has_value());
  EXPECT_FALSE(absent->has_value());
}

}  // namespace
}  // namespace tarno::schema
