#include "schema/schema.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "schema/schema_test_functions.h"

namespace tarno::schema {
namespace {

sql::Database fresh_database() {
  auto db = sql::Database::open(":memory:");
  EXPECT_TRUE(db.has_value());
  testing::register_key_functions(db->get());
  EXPECT_TRUE(db->exec("PRAGMA foreign_keys = ON; PRAGMA recursive_triggers = ON;").has_value());
  return std::move(*db);
}

sql::Database library_database() {
  sql::Database db = fresh_database();
  auto created = create_library_schema(db);
  EXPECT_TRUE(created.has_value()) << created.error().message;
  return db;
}

std::vector<std::string> column_names(sql::Database& db, const std::string& table) {
  auto query = db.prepare("SELECT name FROM pragma_table_info(?) ORDER BY cid");
  query->bind(1, table);
  std::vector<std::string> names;
  while (*query->step()) names.push_back(query->column_text(0));
  return names;
}

std::set<std::string> names_of(sql::Database& db, const std::string& type) {
  auto query = db.prepare(
      "SELECT name FROM sqlite_schema WHERE type = ? AND name NOT LIKE 'sqlite_%' AND NOT (type = 'table' AND name "
      "GLOB 'books_search_*')");
  query->bind(1, type);
  std::set<std::string> names;
  while (*query->step()) names.insert(query->column_text(0));
  return names;
}

std::string text_of(sql::Database& db, const std::string& sql) {
  auto query = db.prepare(sql);
  EXPECT_TRUE(query.has_value()) << sql;
  auto row = query->step();
  EXPECT_TRUE(row.has_value() && *row) << sql;
  return query->column_is_null(0) ? "<null>" : query->column_text(0);
}

std::int64_t int_of(sql::Database& db, const std::string& sql) {
  auto query = db.prepare(sql);
  EXPECT_TRUE(query.has_value()) << sql;
  auto row = query->step();
  EXPECT_TRUE(row.has_value() && *row) << sql;
  return query->column_int(0);
}

void exec(sql::Database& db, const std::string& sql) {
  auto done = db.exec(sql);
  ASSERT_TRUE(done.has_value()) << done.error().message << " in " << sql;
}

std::string insert_book(const std::string& uid, const std::string& title) {
  return "INSERT INTO books(uid, title, added_at, modified_at) VALUES ('" + uid + "', '" + title +
         "', '2024-01-01T00:00:00.000Z', '2024-01-01T00:00:00.000Z');";
}

TEST(Schema, IdentityAndColumnOrder) {
  sql::Database db = library_database();
  EXPECT_EQ(int_of(db, "PRAGMA application_id"), kApplicationId);
  EXPECT_EQ(int_of(db, "PRAGMA user_version"), 26);
  EXPECT_EQ(text_of(db, "PRAGMA encoding"), "UTF-8");

  const std::map<std::string, std::vector<std::string>> tables = {
      {"meta", {"key", "value"}},
      {"settings", {"key", "value"}},
      {"books", {"id",           "uid",       "title",       "title_sort",     "subtitle",          "description",
                 "publisher",    "published", "favourite",   "added_at",       "modified_at",       "trashed_at",
                 "revision",     "match_key", "title_key",   "author_key",     "series_key",        "series_idx",
                 "last_read_at", "cover",     "cover_fit",   "original_title", "original_language", "sort_pos",
                 "kind",         "comic_rtl", "comic_pages", "rating"}},
      {"files", {"id",         "uid",        "book_id",       "format",           "path",        "path_key",
                 "stem_key",   "size",       "mtime_ms",      "sha256",           "origin_path", "derived_from",
                 "missing",    "added_at",   "changed_size",  "changed_mtime_ms", "drm",         "has_cover",
                 "page_count", "word_count", "pdf_reflowable"}},
      {"authors", {"id", "name", "sort", "name_key"}},
      {"book_authors", {"book_id", "author_id", "role", "position"}},
      {"author_names", {"author_id", "name", "name_key", "language"}},
      {"series", {"id", "name", "sort", "name_key"}},
      {"book_series", {"book_id", "series_id", "idx", "position"}},
      {"tags", {"id", "name", "name_key"}},
      {"book_tags", {"book_id", "tag_id"}},
      {"book_languages", {"book_id", "code", "position"}},
      {"identifiers", {"book_id", "type", "value"}},
      {"provenance", {"book_id", "field", "source", "source_id", "at"}},
      {"collections",
       {"id", "uid", "name", "kind", "query", "position", "created_at", "revision", "cloth", "glyph", "book_kind"}},
      {"collection_books", {"collection_id", "book_id", "position"}},
      {"reading_state",
       {"book_id", "status", "progress", "last_opened_at", "updated_at", "finished_at", "origin", "origin_id",
        "origin_name", "read_at", "started_at"}},
      {"file_positions", {"file_id", "locator", "fraction", "updated_at"}},
      {"bookmarks", {"id", "file_id", "locator", "fraction", "excerpt", "created_at"}},
      {"annotations",
       {"id", "book_id", "file_id", "cfi", "text_excerpt", "context_before", "context_after", "color", "note",
        "chapter", "source", "external_key", "created_at", "updated_at"}},
      {"reading_activity", {"day", "book_id", "kind", "origin", "seconds", "events", "narrator", "updated_at"}},
      {"device_events", {"id", "at", "kind", "device_key", "device_name", "books_count"}},
      {"chapter_digests",
       {"file_id", "chapter_key", "model", "prompt_version", "text_sha256", "digest", "created_at", "updated_at"}},
      {"rename_jobs", {"id", "file_id", "to_path", "attempts", "last_error", "next_try_at", "created_at"}},
      {"import_jobs", {"id", "state", "created_at", "finished_at"}},
      {"import_items", {"id", "job_id", "path", "state", "code", "book_id", "other_book_id"}},
      {"calibre_jobs",
       {"id", "source", "library_key", "schema_version", "state", "not_migrated", "created_at", "finished_at",
        "last_run", "unchanged", "gone", "gone_titles", "smart_collections"}},
      {"calibre_items",
       {"id", "job_id", "calibre_id", "calibre_uuid", "title", "state", "code", "notes", "book_id", "other_book_id",
        "payload"}},
      {"calibre_books", {"library_key", "calibre_uuid", "book_id", "migrated_at", "fields"}},
      {"calibre_changes", {"id", "job_id", "book_id", "calibre_uuid", "fields", "edited", "meta", "cover", "applied"}},
      {"calibre_smart_collections", {"library_key", "source_kind", "name", "collection_id", "migrated_at"}},
      {"not_duplicates", {"book_a", "book_b", "created_at"}},
      {"aside", {"temp", "path"}},
      {"stray_copies", {"file_id"}},
      {"books_text", {"id", "text"}},
      {"books_search", {"text"}},
  };
  std::set<std::string> expected_tables;
  for (const auto& [table, columns] : tables) {
    SCOPED_TRACE(table);
    expected_tables.insert(table);
    EXPECT_EQ(column_names(db, table), columns);
  }
  EXPECT_EQ(names_of(db, "table"), expected_tables);
  EXPECT_EQ(names_of(db, "view"), (std::set<std::string>{"books_search_source", "books_sort_source"}));

  const std::set<std::string> indexes = {"books_live",
                                         "books_match",
                                         "books_by_title",
                                         "books_by_author",
                                         "books_by_series",
                                         "books_by_added",
                                         "books_by_read",
                                         "books_favourites",
                                         "books_no_cover",
                                         "books_no_description",
                                         "books_no_series",
                                         "books_by_custom",
                                         "books_live_kind",
                                         "books_trashed_kind",
                                         "books_by_title_kind",
                                         "books_by_author_kind",
                                         "books_by_series_kind",
                                         "books_by_added_kind",
                                         "books_by_read_kind",
                                         "books_by_custom_kind",
                                         "books_favourites_kind",
                                         "books_no_cover_kind",
                                         "books_no_description_kind",
                                         "books_no_series_kind",
                                         "books_match_kind",
                                         "books_by_rating_kind",
                                         "files_book",
                                         "files_sha",
                                         "files_stem",
                                         "files_one_copy",
                                         "files_format",
                                         "files_has_cover",
                                         "book_authors_author",
                                         "book_series_series",
                                         "book_tags_tag",
                                         "identifiers_value",
                                         "collection_books_book",
                                         "collections_kind",
                                         "collections_book_kind",
                                         "reading_state_status",
                                         "annotations_book",
                                         "annotations_file",
                                         "annotations_external",
                                         "idx_reading_activity_day",
                                         "idx_device_events_at",
                                         "import_items_job",
                                         "calibre_items_job",
                                         "calibre_books_book",
                                         "calibre_changes_job",
                                         "not_duplicates_b"};
  EXPECT_EQ(names_of(db, "index"), indexes);

  const std::set<std::string> triggers = {"books_text_insert",           "books_text_delete",
                                          "books_index_insert",          "books_index_text",
                                          "books_index_title",           "books_index_delete",
                                          "book_authors_index_link",     "book_authors_index_unlink",
                                          "authors_index_rename",        "author_names_index_add",
                                          "author_names_index_remove",   "author_names_index_change",
                                          "book_series_index_link",      "book_series_index_unlink",
                                          "book_series_index_move",      "series_index_rename",
                                          "book_tags_index_link",        "book_tags_index_unlink",
                                          "tags_index_rename",           "identifiers_index_link",
                                          "identifiers_index_unlink",    "identifiers_index_change",
                                          "reading_state_last_read",     "reading_state_last_read_change",
                                          "reading_state_last_read_gone"};
  EXPECT_EQ(names_of(db, "trigger"), triggers);

  EXPECT_EQ(text_of(db, "SELECT value FROM settings WHERE key = 'sort_language'"), "en");
  EXPECT_EQ(text_of(db, "SELECT value FROM settings WHERE key = 'sort_keys'"), textkey::collation_data_version());
}

TEST(Schema, RefusesDatabaseThatIsNotNew) {
  sql::Database db = library_database();
  auto again = create_library_schema(db);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().code, "sql.schema");
  EXPECT_EQ(again.error().message, "expected user_version 0, found 26");

  sql::Database occupied = fresh_database();
  exec(occupied, "CREATE TABLE books (id INTEGER PRIMARY KEY)");
  EXPECT_FALSE(create_library_schema(occupied).has_value());
  EXPECT_EQ(int_of(occupied, "SELECT count(*) FROM sqlite_schema"), 1);  // rolled back whole
  EXPECT_EQ(int_of(occupied, "PRAGMA user_version"), 0);
}

TEST(Schema, Constraints) {
  struct Case {
    const char* name;
    std::string sql;
    bool accepted;
  };
  sql::Database db = library_database();
  exec(db, insert_book("b1", "One") + insert_book("b2", "Two"));
  exec(db,
       "INSERT INTO files(uid, book_id, format, path, path_key, stem_key, size, mtime_ms, sha256, added_at) "
       "VALUES ('f1', 1, 'epub', 'a.epub', 'a.epub', 'a', 1, 1, 'x', 't');"
       "INSERT INTO authors(id, name, name_key) VALUES (1, 'A', 'a');"
       "INSERT INTO book_authors(book_id, author_id, position) VALUES (1, 1, 0);");
  const std::string file =
      "INSERT INTO files(uid, book_id, format, path, path_key, stem_key, size, mtime_ms, "
      "sha256, added_at, derived_from) VALUES ";
  const Case cases[] = {
      {"rating 0", "UPDATE books SET rating = 0 WHERE id = 1", false},
      {"rating 11", "UPDATE books SET rating = 11 WHERE id = 1", false},
      {"rating null", "UPDATE books SET rating = NULL WHERE id = 1", true},
      {"rating 10", "UPDATE books SET rating = 10 WHERE id = 1", true},
      {"addon without at", "INSERT INTO provenance VALUES (1, 'title', 'addon', 'x', NULL)", false},
      {"addon complete", "INSERT INTO provenance VALUES (1, 'title', 'addon', 'x', 't')", true},
      {"user with at", "INSERT INTO provenance VALUES (1, 'tags', 'user', NULL, 't')", true},
      {"user with source id", "INSERT INTO provenance VALUES (1, 'series', 'user', 'x', 't')", false},
      {"first derived epub", file + "('f2', 1, 'epub', 'b.epub', 'b.epub', 'b', 1, 1, 'x', 't', 1)", true},
      {"second derived epub", file + "('f3', 1, 'epub', 'c.epub', 'c.epub', 'c', 1, 1, 'x', 't', 1)", false},
      {"second original epub", file + "('f4', 1, 'epub', 'd.epub', 'd.epub', 'd', 1, 1, 'x', 't', NULL)", true},
      {"same path key", file + "('f5', 1, 'pdf', 'A.EPUB', 'a.epub', 'a', 1, 1, 'x', 't', NULL)", false},
      {"author still linked", "DELETE FROM authors WHERE id = 1", false},
      {"set aside", "INSERT INTO reading_state(book_id, status, updated_at) VALUES (1, 'set_aside', 't')", true},
      {"paused", "INSERT INTO reading_state(book_id, status, updated_at) VALUES (2, 'paused', 't')", false},
      {"bookmark", "INSERT INTO bookmarks(file_id, locator, created_at) VALUES (1, 'L', 't')", true},
      {"same bookmark", "INSERT INTO bookmarks(file_id, locator, created_at) VALUES (1, 'L', 't')", false},
      {"same locator other file", "INSERT INTO bookmarks(file_id, locator, created_at) VALUES (2, 'L', 't')", true},
      {"pocketbook annotation",
       "INSERT INTO annotations(book_id, text_excerpt, source, created_at, updated_at) "
       "VALUES (1, 'x', 'pocketbook', 't', 't')",
       true},
      {"koreader annotation",
       "INSERT INTO annotations(book_id, text_excerpt, source, created_at, updated_at) "
       "VALUES (1, 'x', 'koreader', 't', 't')",
       true},
      {"unknown annotation source",
       "INSERT INTO annotations(book_id, text_excerpt, source, created_at, updated_at) "
       "VALUES (1, 'x', 'paper', 't', 't')",
       false},
      {"rename job", "INSERT INTO rename_jobs(file_id, created_at) VALUES (1, 't')", true},
      {"second rename job", "INSERT INTO rename_jobs(file_id, created_at) VALUES (1, 't')", false},
      {"pair in order", "INSERT INTO not_duplicates VALUES (1, 2, 't')", true},
      {"pair reversed", "INSERT INTO not_duplicates VALUES (2, 1, 't')", false},
      {"pair equal", "INSERT INTO not_duplicates VALUES (1, 1, 't')", false},
      {"import state done", "INSERT INTO import_jobs(state, created_at) VALUES ('done', 't')", false},
      {"import state paused", "INSERT INTO import_jobs(id, state, created_at) VALUES (7, 'paused', 't')", true},
      {"kind", "UPDATE books SET kind = 'magazine' WHERE id = 1", false},
      {"cover fit", "UPDATE books SET cover_fit = 'fill' WHERE id = 1", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(db.exec(c.sql).has_value(), c.accepted);
  }
}

TEST(Schema, CascadesOnDelete) {
  sql::Database db = library_database();
  exec(db, insert_book("b1", "One"));
  exec(db,
       "INSERT INTO files(uid, book_id, format, path, path_key, stem_key, size, mtime_ms, sha256, added_at) "
       "VALUES ('f1', 1, 'epub', 'a.epub', 'a.epub', 'a', 1, 1, 'x', 't');"
       "INSERT INTO annotations(book_id, file_id, text_excerpt, created_at, updated_at) VALUES (1, 1, 'x', 't', 't');"
       "INSERT INTO bookmarks(file_id, locator, created_at) VALUES (1, 'L', 't');"
       "INSERT INTO file_positions VALUES (1, 'L', 0.5, 't');"
       "INSERT INTO chapter_digests VALUES (1, 'c', 'm', 'p', 's', 'd', 't', 't');"
       "INSERT INTO import_jobs(id, state, created_at) VALUES (1, 'running', 't');"
       "INSERT INTO import_items(job_id, path, book_id) VALUES (1, '/x', 1);"
       "INSERT INTO collections(id, uid, name, created_at) VALUES (1, 'c', 'C', 't');"
       "INSERT INTO collection_books VALUES (1, 1, 0);"
       "INSERT INTO calibre_smart_collections VALUES ('k', 'saved_search', 'n', 1, 't');");
  exec(db, "DELETE FROM files WHERE id = 1");
  EXPECT_EQ(text_of(db, "SELECT file_id FROM annotations"), "<null>");
  EXPECT_EQ(int_of(db, "SELECT count(*) FROM bookmarks"), 0);
  EXPECT_EQ(int_of(db, "SELECT count(*) FROM file_positions"), 0);
  EXPECT_EQ(int_of(db, "SELECT count(*) FROM chapter_digests"), 0);
  exec(db, "DELETE FROM collections");
  EXPECT_EQ(int_of(db, "SELECT count(*) FROM collection_books"), 0);
  EXPECT_EQ(text_of(db, "SELECT collection_id FROM calibre_smart_collections"), "<null>");
  exec(db, "DELETE FROM books");
  EXPECT_EQ(int_of(db, "SELECT count(*) FROM annotations"), 0);
  EXPECT_EQ(text_of(db, "SELECT book_id FROM import_items"), "<null>");
  exec(db, "DELETE FROM import_jobs");
  EXPECT_EQ(int_of(db, "SELECT count(*) FROM import_items"), 0);
}

TEST(Schema, SearchTextFollowsBooksLinksAndNames) {
  sql::Database db = library_database();
  exec(db, insert_book("b1", "Le Petit Prince") + insert_book("b2", "Other"));
  EXPECT_EQ(text_of(db, "SELECT text FROM books_text WHERE id = 1"), "le petit prince\n\n\n\n\n");
  exec(db,
       "INSERT INTO authors(id, name, name_key) VALUES (1, 'Antoine de Saint-Exupéry', 'k1');"
       "INSERT INTO book_authors(book_id, author_id, position) VALUES (1, 1, 0);"
       "INSERT INTO tags(id, name, name_key) VALUES (1, 'Fábula', 'fábula');"
       "INSERT INTO book_tags VALUES (1, 1);"
       "INSERT INTO series(id, name, name_key) VALUES (1, 'Classics', 'classics');"
       "INSERT INTO book_series VALUES (1, 1, 3, 0);"
       "INSERT INTO identifiers VALUES (1, 'isbn', '9780156012195');"
       "UPDATE books SET publisher = 'Gallimard' WHERE id = 1;");
  EXPECT_EQ(text_of(db, "SELECT text FROM books_text WHERE id = 1"),
            "le petit prince\nantoine de saint-exupery\nclassics\nfabula\ngallimard\n9780156012195");
  EXPECT_EQ(int_of(db, "SELECT rowid FROM books_search WHERE books_search MATCH 'abu'"), 1);

  exec(db, "INSERT INTO author_names VALUES (1, 'Антуан', 'антуан', 'ru')");
  EXPECT_EQ(text_of(db, "SELECT text FROM books_text WHERE id = 1"),
            "le petit prince\nantoine de saint-exupery\nантуан\nclassics\nfabula\ngallimard\n9780156012195");
  EXPECT_EQ(int_of(db, "SELECT rowid FROM books_search WHERE books_search MATCH 'нту'"), 1);

  exec(db, "UPDATE tags SET name = 'Conte' WHERE id = 1");
  EXPECT_EQ(int_of(db, "SELECT count(*) FROM books_search WHERE books_search MATCH 'abu'"), 0);
  EXPECT_EQ(int_of(db, "SELECT rowid FROM books_search WHERE books_search MATCH 'ont'"), 1);
  EXPECT_EQ(int_of(db, "PRAGMA foreign_keys"), 1);
  exec(db, "INSERT INTO books_search(books_search) VALUES ('integrity-check')");
}

TEST(Schema, SortKeysFollowLinks) {
  sql::Database db = library_database();
  exec(db, insert_book("b1", "B") + insert_book("b2", "A"));
  exec(db,
       "INSERT INTO authors(id, name, name_key) VALUES (1, 'Zed Translator', 'z'), (2, 'Amy Author', 'a'),"
       " (3, 'Other Person', 'o');"
       "INSERT INTO book_authors(book_id, author_id, role, position) VALUES (1, 1, 'translator', 0);"
       "INSERT INTO book_authors(book_id, author_id, role, position) VALUES (2, 3, 'author', 0);");
  const std::string translator_key = text_of(db, "SELECT hex(tb_author_key('Zed Translator', NULL))");
  EXPECT_EQ(text_of(db, "SELECT hex(author_key) FROM books WHERE id = 1"), translator_key);
  exec(db, "INSERT INTO book_authors(book_id, author_id, role, position) VALUES (1, 2, 'author', 1)");
  EXPECT_EQ(text_of(db, "SELECT hex(author_key) FROM books WHERE id = 1"),
            text_of(db, "SELECT hex(tb_author_key('Amy Author', NULL))"));

  const std::string book2_text = text_of(db, "SELECT text FROM books_text WHERE id = 2");
  exec(db, "UPDATE authors SET name = 'Amy Writer' WHERE id = 2");
  EXPECT_EQ(text_of(db, "SELECT hex(author_key) FROM books WHERE id = 1"),
            text_of(db, "SELECT hex(tb_author_key('Amy Writer', NULL))"));
  EXPECT_EQ(text_of(db, "SELECT text FROM books_text WHERE id = 2"), book2_text);

  exec(db, "UPDATE books SET title_sort = 'Zzz' WHERE id = 2");
  EXPECT_EQ(text_of(db, "SELECT hex(title_key) FROM books WHERE id = 2"),
            text_of(db, "SELECT hex(tb_sort_key('Zzz'))"));

  exec(db,
       "INSERT INTO series(id, name, name_key) VALUES (1, 'Saga', 'saga');"
       "INSERT INTO book_series VALUES (1, 1, 2, 0);");
  EXPECT_EQ(text_of(db, "SELECT series_idx FROM books WHERE id = 1"), "2.0");
  const std::string text_before = text_of(db, "SELECT text FROM books_text WHERE id = 1");
  const std::int64_t search_rows = int_of(db, "SELECT count(*) FROM books_text");
  exec(db, "UPDATE book_series SET idx = 2.5 WHERE book_id = 1");
  EXPECT_EQ(text_of(db, "SELECT series_idx FROM books WHERE id = 1"), "2.5");
  EXPECT_EQ(text_of(db, "SELECT text FROM books_text WHERE id = 1"), text_before);
  EXPECT_EQ(int_of(db, "SELECT count(*) FROM books_text"), search_rows);
  exec(db, "DELETE FROM book_series");
  EXPECT_EQ(text_of(db, "SELECT series_key FROM books WHERE id = 1"), "<null>");
}

TEST(Schema, ReadingStateAndDeletesWithoutForeignKeys) {
  sql::Database db = library_database();
  exec(db, insert_book("b1", "Alpha") + insert_book("b2", "Beta"));
  exec(db,
       "INSERT INTO reading_state(book_id, updated_at, last_opened_at) VALUES (1, 't', '2024-05-01T00:00:00.000Z')");
  EXPECT_EQ(text_of(db, "SELECT last_read_at FROM books WHERE id = 1"), "2024-05-01T00:00:00.000Z");
  exec(db, "UPDATE reading_state SET last_opened_at = '2024-06-01T00:00:00.000Z'");
  EXPECT_EQ(text_of(db, "SELECT last_read_at FROM books WHERE id = 1"), "2024-06-01T00:00:00.000Z");
  exec(db, "DELETE FROM reading_state");
  EXPECT_EQ(text_of(db, "SELECT last_read_at FROM books WHERE id = 1"), "<null>");

  exec(db, "PRAGMA foreign_keys = OFF; DELETE FROM books WHERE id = 1;");
  EXPECT_EQ(int_of(db, "SELECT count(*) FROM books_text"), 1);
  EXPECT_EQ(int_of(db, "SELECT count(*) FROM books_search WHERE books_search MATCH 'alp'"), 0);
  EXPECT_EQ(int_of(db, "SELECT count(*) FROM books_search WHERE books_search MATCH 'bet'"), 1);
}

}  // namespace
}  // namespace tarno::schema
