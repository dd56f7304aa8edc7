#include "query/facets_tally.h"

#include <functional>
#include <random>

#include <sqlite3.h>

#include <gtest/gtest.h>

#include "query/facets.h"
#include "query/query_test_support.h"
#include "records/book_record_test_support.h"
#include "store/reader_pool.h"
#include "schema/migration.h"
#include "schema/migration_steps_tally.h"
#include "schema/tally_fill.h"
#include "edit/trash.h"
#include "opening/store_open.h"
#include "store/beside.h"

namespace tarno::query {
using namespace ::tarno::book;
using namespace ::tarno::store;
using namespace ::tarno::schema;
}  // namespace tarno::query

namespace tarno::query {
namespace {

using testing::BookSpec;
using testing::QueryDb;

const std::vector<FacetSection> kTallySections = {
    FacetSection::totals,  FacetSection::duplicates, FacetSection::authors,
    FacetSection::series,  FacetSection::tags,       FacetSection::collections,
    FacetSection::formats, FacetSection::languages,  FacetSection::missing};

// A library with both spaces, trashed books, people in several roles,
// shared files, ISBNs and match keys, covers of books and of files.
void tally_library_fill(QueryDb& db, std::mt19937_64& rng, int books) {
  const char* const people[] = {"Doe, John", "Ann Lee", "Émile Zola", "Bo Yin"};
  const char* const roles[] = {"author", "translator", "editor"};
  const char* const formats[] = {"epub", "pdf", "cbz"};
  const char* const statuses[] = {"unread", "reading", "finished", "set_aside"};
  db.exec(
      "INSERT OR IGNORE INTO series(id, name, sort, name_key) VALUES (1, 'S1', NULL, 's1'), (2, 'S2', '', 's2');"
      "INSERT OR IGNORE INTO tags(id, name, name_key) VALUES (1, 'a', 'a'), (2, 'b', 'b'), (3, 'c', 'c')");
  for (int i = 0; i < books; ++i) {
    BookSpec spec{.title = fmt::format("T{}", rng() % 1000)};
    spec.kind = rng() % 4 == 0 ? "comic" : "book";
    if (rng() % 5 == 0) spec.trashed_at = "2024-05-05T00:00:00.000Z";
    spec.favourite = rng() % 6 == 0;
    if (rng() % 3 == 0) spec.match_key = fmt::format("m{}", rng() % 8);
    const std::int64_t book = db.add_book(spec);
    for (int p = 0; p < static_cast<int>(rng() % 3); ++p) {
      db.add_author(book, people[rng() % 4], p, roles[rng() % 3]);
    }
    if (rng() % 3 == 0) {
      db.exec(fmt::format("INSERT INTO book_series(book_id, series_id, idx, position) VALUES ({}, {}, 1, 0)", book,
                          rng() % 2 + 1));
    }
    if (rng() % 2 == 0)
      db.exec(fmt::format("INSERT INTO book_tags(book_id, tag_id) VALUES ({}, {})", book, rng() % 3 + 1));
    if (rng() % 2 == 0) {
      db.exec(fmt::format("INSERT INTO book_languages(book_id, code, position) VALUES ({}, '{}', 0)", book,
                          rng() % 2 ? "en" : "de"));
    }
    for (std::uint64_t f = rng() % 3; f > 0; --f) {
      const std::int64_t file =
          db.add_file(book, formats[rng() % 3], rng() % 4 == 0 ? fmt::format("s{}", rng() % 6) : "");
      if (rng() % 3 == 0) db.exec(fmt::format("UPDATE files SET has_cover = 1 WHERE id = {}", file));
    }
    if (rng() % 2 == 0) {
      db.exec(fmt::format("INSERT OR IGNORE INTO identifiers(book_id, type, value) VALUES ({}, '{}', '{}')", book,
                          rng() % 4 ? "isbn" : "asin", rng() % 10));
    }
    if (rng() % 3 == 0) db.exec(fmt::format("UPDATE books SET description = 'x' WHERE id = {}", book));
    if (rng() % 4 == 0) db.exec(fmt::format("UPDATE books SET cover = 'c' WHERE id = {}", book));
    if (rng() % 2 == 0) {
      db.exec(fmt::format("INSERT INTO reading_state(book_id, status, updated_at) VALUES ({}, '{}', 'x')", book,
                          statuses[rng() % 4]));
    }
  }
}

// One random change of the kinds the library makes: trash and restore,
// space changes, deletes, moved and re-keyed links, replaced rows, covers.
std::string tally_change(std::mt19937_64& rng) {
  const std::uint64_t a = rng() % 60 + 1;
  const std::uint64_t b = rng() % 60 + 1;
  const std::string changes[] = {
      fmt::format("UPDATE books SET trashed_at = CASE WHEN trashed_at IS NULL THEN 'x' END WHERE id = {}", a),
      fmt::format("UPDATE books SET kind = CASE kind WHEN 'book' THEN 'comic' ELSE 'book' END WHERE id = {}", a),
      fmt::format("DELETE FROM books WHERE id = {}", a),
      fmt::format("UPDATE books SET favourite = 1 - favourite, description = CASE WHEN description IS NULL THEN '' "
                  "WHEN description = '' THEN 'd' END WHERE id = {}",
                  a),
      fmt::format("UPDATE books SET cover = CASE WHEN cover IS NULL THEN 'c' END, trashed_at = NULL WHERE id = {}", a),
      fmt::format("UPDATE book_authors SET role = CASE role WHEN 'author' THEN 'editor' ELSE 'author' END WHERE "
                  "book_id = {}",
                  a),
      fmt::format("UPDATE OR IGNORE book_authors SET book_id = {} WHERE book_id = {}", b, a),
      fmt::format("UPDATE book_authors SET author_id = (SELECT min(id) FROM authors) WHERE book_id = {}", a),
      fmt::format("DELETE FROM book_authors WHERE book_id = {} AND position = 0", a),
      fmt::format("INSERT OR REPLACE INTO book_authors(book_id, author_id, role, position) SELECT {}, max(id), "
                  "'author', 0 FROM authors",
                  a),
      fmt::format("UPDATE files SET book_id = {} WHERE book_id = {}", b, a),
      fmt::format("UPDATE files SET has_cover = 1 - has_cover, format = 'epub' WHERE book_id = {}", a),
      fmt::format("UPDATE files SET sha256 = COALESCE((SELECT sha256 FROM files WHERE book_id = {} LIMIT 1), sha256) "
                  "WHERE book_id = {}",
                  b, a),
      fmt::format("DELETE FROM files WHERE book_id = {}", a),
      fmt::format("UPDATE OR IGNORE identifiers SET book_id = {}, type = 'isbn' WHERE book_id = {}", b, a),
      fmt::format("INSERT OR REPLACE INTO identifiers(book_id, type, value) VALUES ({}, 'isbn', '{}')", a, b % 10),
      fmt::format("DELETE FROM identifiers WHERE book_id = {}", a),
      fmt::format("UPDATE OR IGNORE book_languages SET book_id = {} WHERE book_id = {}", b, a),
      fmt::format("INSERT OR REPLACE INTO book_languages(book_id, code, position) VALUES ({}, 'fr', 1)", a),
      fmt::format("UPDATE OR IGNORE book_tags SET tag_id = {} WHERE book_id = {}", b % 3 + 1, a),
      fmt::format("DELETE FROM book_series WHERE book_id = {}", a),
      fmt::format("INSERT OR IGNORE INTO book_series(book_id, series_id, idx, position) VALUES ({}, 2, 1, 0)", a),
      fmt::format("INSERT OR REPLACE INTO reading_state(book_id, status, updated_at) VALUES ({}, 'finished', 'y')", a),
      fmt::format("UPDATE reading_state SET status = 'reading', book_id = {} WHERE book_id = {} AND NOT EXISTS "
                  "(SELECT 1 FROM reading_state WHERE book_id = {})",
                  b, a, b),
      fmt::format("UPDATE books SET match_key = 'm{}' WHERE id = {}", b % 4, a),
  };
  return changes[rng() % std::size(changes)];
}

std::string facets_text_of(QueryDb& db, BookKind kind, bool from_rows) {
  QueryContext context(db.db);
  context.counts_from_rows = from_rows;
  auto facets = books_facets_build(context, kTallySections, kind);
  EXPECT_TRUE(facets) << facets.error().display();
  return facets ? book_facets_to_json(*facets).dump() : std::string();
}

std::vector<std::string> rows_of(QueryDb& db, const std::string& text) {
  std::vector<std::string> out;
  auto st = db.db.prepare(text);
  EXPECT_TRUE(st.has_value());
  while (*st->step()) {
    std::string row;
    for (int c = 0; c < sqlite3_column_count(st->get()); ++c) row += st->column_optional_text(c).value_or("NULL") + "|";
    out.push_back(row);
  }
  return out;
}

// A library as a writable open leaves it: with the kept counts.
class TallyDb : public QueryDb {
 public:
  TallyDb() {
    auto made = schema::tally_ensure(db);
    EXPECT_TRUE(made.has_value() && *made) << (made ? "" : made.error().display());
  }
};

std::vector<std::string> schema_rows(QueryDb& db);

// The kept rows equal a fresh count of the same library.
void expect_tally_exact(QueryDb& db) {
  const std::string tally = "SELECT kind, name, key, n FROM facet_tally WHERE n <> 0 ORDER BY 1, 2, 3";
  const std::string shared = "SELECT reason, key FROM shared_keys ORDER BY 1, 2";
  const auto kept = rows_of(db, tally);
  const auto kept_shared = rows_of(db, shared);
  EXPECT_TRUE(rows_of(db, "SELECT * FROM facet_tally WHERE n < 0").empty());
  db.exec("SAVEPOINT fresh");
  db.exec(schema::detail::tally_fill_sql());
  const auto fresh = rows_of(db, tally);
  const auto fresh_shared = rows_of(db, shared);
  db.exec("ROLLBACK TO fresh; RELEASE fresh");
  EXPECT_EQ(kept, fresh);
  EXPECT_EQ(kept_shared, fresh_shared);
}

TEST(FacetsTallyTest, UsableOnlyWithEveryTrigger) {
  TallyDb db;
  {
    QueryContext context(db.db);
    EXPECT_EQ(detail::tally_usable(context).value(), true);
  }
  db.exec("DROP TRIGGER facet_tally_files_update");
  QueryContext context(db.db);
  EXPECT_EQ(detail::tally_usable(context).value(), false);
}

TEST(FacetsTallyTest, MakesEveryTriggerItNames) {
  TallyDb db;
  EXPECT_EQ(schema::detail::tally_objects().size(), static_cast<std::size_t>(schema::detail::kTallyTriggerCount) + 4);
  EXPECT_EQ(rows_of(db, "SELECT name FROM sqlite_schema WHERE type = 'trigger' AND name GLOB 'facet_tally_*'").size(),
            static_cast<std::size_t>(schema::detail::kTallyTriggerCount));
}

// After every kind of change the kept counts give the same facets, both
// spaces, as counting the rows, and equal a fresh count.
TEST(FacetsTallyTest, KeptCountsFollowEveryChange) {
  for (std::uint64_t seed : {1u, 2u, 3u}) {
    SCOPED_TRACE(seed);
    TallyDb db;
    db.exec("PRAGMA recursive_triggers = ON");  // as on the library's writer: REPLACE deletes fire triggers
    std::mt19937_64 rng(seed);
    tally_library_fill(db, rng, 60);
    expect_tally_exact(db);
    for (int step = 0; step < 150; ++step) {
      const std::string change = tally_change(rng);
      SCOPED_TRACE(change);
      // A change refused by a constraint (a book deleted earlier) is undone
      // whole, its trigger work included: the counts must still hold.
      (void)db.db.exec(change);
      if (step % 10 != 9) continue;
      expect_tally_exact(db);
      for (BookKind kind : {BookKind::book, BookKind::comic}) {
        EXPECT_EQ(facets_text_of(db, kind, false), facets_text_of(db, kind, true));
      }
      if (::testing::Test::HasFailure()) return;
    }
    EXPECT_NE(facets_text_of(db, BookKind::book, false).find("\"authors\":[{"), std::string::npos);
  }
}

std::vector<std::string> schema_rows(QueryDb& db) {
  return rows_of(db, "SELECT type, name, tbl_name, sql FROM sqlite_schema ORDER BY name");
}

// A library made or last written by a build without the kept counts gets
// them at the next writable open, and the sidebar answers the same; an open
// that finds them all in place changes nothing.
TEST(FacetsTallyTest, OldLibraryGetsThemAtOpenWithTheSameAnswer) {
  QueryDb db;  // the schema of the current version, without the kept counts
  db.exec("PRAGMA recursive_triggers = ON");
  std::mt19937_64 rng(7);
  tally_library_fill(db, rng, 80);
  std::string before[2];
  for (BookKind kind : {BookKind::book, BookKind::comic}) {
    before[kind == BookKind::comic] = facets_text_of(db, kind, false);
    QueryContext context(db.db);
    EXPECT_EQ(detail::tally_usable(context).value(), false);
  }
  ASSERT_TRUE(schema::library_indexes_ensure(db.db).has_value());
  EXPECT_EQ(sqlite3_get_autocommit(db.db.get()), 1);
  {
    QueryContext context(db.db);
    EXPECT_EQ(detail::tally_usable(context).value(), true);
  }
  for (BookKind kind : {BookKind::book, BookKind::comic}) {
    EXPECT_EQ(facets_text_of(db, kind, false), before[kind == BookKind::comic]);
  }
  expect_tally_exact(db);

  const auto schema_before = schema_rows(db);
  const auto counts_before = rows_of(db, "SELECT * FROM facet_tally ORDER BY 1, 2, 3");
  auto again = schema::tally_ensure(db.db);
  ASSERT_TRUE(again.has_value());
  EXPECT_FALSE(*again);
  ASSERT_TRUE(schema::library_indexes_ensure(db.db).has_value());
  EXPECT_EQ(schema_rows(db), schema_before);
  EXPECT_EQ(rows_of(db, "SELECT * FROM facet_tally ORDER BY 1, 2, 3"), counts_before);
}

// Whatever a build without them left behind (a trigger missing, one in
// another form, a stray one, the index or a table gone) is put back at the
// next writable open, and the counts made exact again.
TEST(FacetsTallyTest, MissingOrChangedObjectsAreRestoredAtOpen) {
  struct Case {
    const char* name;
    const char* damage;
    bool readers_fall_back;  // the readers' cheap check sees it before the next open
  };
  const Case cases[] = {
      {"trigger missing", "DROP TRIGGER facet_tally_files_update", true},
      {"trigger changed",
       "DROP TRIGGER facet_tally_book_tags_insert; "
       "CREATE TRIGGER facet_tally_book_tags_insert AFTER INSERT ON book_tags BEGIN SELECT 1; END",
       false},
      {"stray trigger", "CREATE TRIGGER facet_tally_extra AFTER INSERT ON tags BEGIN SELECT 1; END", true},
      {"index missing", "DROP INDEX books_author_key_kind", false},
      {"table missing", "DROP TABLE shared_keys", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TallyDb db;
    db.exec("PRAGMA recursive_triggers = ON");
    std::mt19937_64 rng(11);
    tally_library_fill(db, rng, 40);
    ASSERT_TRUE(schema::library_indexes_ensure(db.db).has_value());  // as a writable open leaves it
    const auto schema_whole = schema_rows(db);
    db.exec(c.damage);
    // Changes made meanwhile leave the kept counts behind.
    for (int step = 0; step < 40; ++step) (void)db.db.exec(tally_change(rng));
    {
      QueryContext context(db.db);
      EXPECT_EQ(detail::tally_usable(context).value(), !c.readers_fall_back);
    }
    ASSERT_TRUE(schema::library_indexes_ensure(db.db).has_value());
    EXPECT_EQ(schema_rows(db), schema_whole);
    QueryContext context(db.db);
    EXPECT_EQ(detail::tally_usable(context).value(), true);
    expect_tally_exact(db);
    for (BookKind kind : {BookKind::book, BookKind::comic}) {
      EXPECT_EQ(facets_text_of(db, kind, false), facets_text_of(db, kind, true));
    }
  }
}

// A library of another version is left alone: an older one gets the counts
// after its migration, a newer one is never opened for writing.
TEST(FacetsTallyTest, OtherVersionsAreLeftAlone) {
  QueryDb db;
  db.exec("PRAGMA user_version = 25");
  ASSERT_TRUE(schema::library_indexes_ensure(db.db).has_value());
  EXPECT_TRUE(
      rows_of(db, "SELECT name FROM sqlite_schema WHERE name GLOB 'facet_tally*' OR name = 'shared_keys'").empty());
}

// Commits `change` through the writer once the reader has read its first
// rows inside its transaction, so that the sections after it run on a
// database that has moved on.
class CommitBetweenSections {
 public:
  explicit CommitBetweenSections(std::function<void()> change) : change_(std::move(change)) {}
  void watch(sql::Database& db) { sqlite3_trace_v2(db.get(), SQLITE_TRACE_STMT, &on_statement, this); }
  static void unwatch(sql::Database& db) { sqlite3_trace_v2(db.get(), 0, nullptr, nullptr); }
  bool committed() const { return committed_; }

 private:
  static int on_statement(unsigned, void* self, void* statement, void*) {
    auto* me = static_cast<CommitBetweenSections*>(self);
    sqlite3* db = sqlite3_db_handle(static_cast<sqlite3_stmt*>(statement));
    if (me->committed_ || sqlite3_txn_state(db, "main") != SQLITE_TXN_READ) return 0;
    me->change_();
    me->committed_ = true;
    return 0;
  }
  std::function<void()> change_;
  bool committed_ = false;
};

// The sidebar is read on one reader in one read transaction: a commit that
// lands after its first section shows in none of them, so totals, lists and
// missing parts describe one moment.
TEST(FacetsTallyTest, OneAnswerIsOneSnapshot) {
  testing::LibraryFixture fx;
  ASSERT_TRUE(fx.ok());
  fx.exec(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 40) "
      "INSERT INTO books(uid, title, added_at, modified_at) SELECT 'u' || i, 'T' || i, 'x', 'x' FROM n;"
      "INSERT INTO authors(id, name, name_key) VALUES (1, 'Ann Author', 'ann author');"
      "INSERT INTO book_authors(book_id, author_id, role, position) SELECT id, 1, 'author', 0 FROM books;"
      "INSERT INTO book_languages(book_id, code, position) SELECT id, 'en', 0 FROM books");
  auto pool = fx.library().pool();
  auto reader = library_pool_get(pool);
  ASSERT_TRUE(reader.has_value());
  CollatorCache collators;
  auto read = [&]() -> std::string {
    EXPECT_TRUE(reader->db().exec("BEGIN DEFERRED"));
    QueryContext context(reader->db(), std::nullopt, &collators);
    auto facets = books_facets_build(context, kTallySections, BookKind::book);
    EXPECT_TRUE(reader->db().exec("COMMIT"));
    EXPECT_TRUE(facets) << facets.error().display();
    return facets ? book_facets_to_json(*facets).dump() : std::string();
  };
  const std::string before = read();
  CommitBetweenSections inject([&] {
    fx.exec(
        "INSERT INTO books(uid, title, added_at, modified_at) VALUES ('late', 'Late', 'x', 'x');"
        "INSERT INTO book_authors(book_id, author_id, role, position) SELECT id, 1, 'author', 0 FROM books "
        "WHERE uid = 'late';"
        "UPDATE books SET trashed_at = 'x' WHERE uid = 'u1'");
  });
  inject.watch(reader->db());
  const std::string during = read();
  CommitBetweenSections::unwatch(reader->db());
  ASSERT_TRUE(inject.committed());
  EXPECT_EQ(during, before);
  EXPECT_NE(read(), before);  // the next answer sees the commit
}

std::vector<std::string> rows_on(sql::Database& db, const std::string& text) {
  std::vector<std::string> out;
  auto st = db.prepare(text);
  EXPECT_TRUE(st.has_value());
  while (st && st->step().value_or(false)) {
    std::string row;
    for (int c = 0; c < sqlite3_column_count(st->get()); ++c) row += st->column_optional_text(c).value_or("NULL") + "|";
    out.push_back(row);
  }
  return out;
}

// The kept rows of a library's writer equal a fresh count, and the readers
// use them.
void expect_writer_tally_exact(sql::Database& db) {
  const std::string tally = "SELECT kind, name, key, n FROM facet_tally WHERE n <> 0 ORDER BY 1, 2, 3";
  const std::string shared = "SELECT reason, key FROM shared_keys ORDER BY 1, 2";
  const auto kept = rows_on(db, tally);
  const auto kept_shared = rows_on(db, shared);
  ASSERT_TRUE(db.exec("SAVEPOINT fresh").has_value());
  ASSERT_TRUE(db.exec(schema::detail::tally_fill_sql()).has_value());
  const auto fresh = rows_on(db, tally);
  const auto fresh_shared = rows_on(db, shared);
  ASSERT_TRUE(db.exec("ROLLBACK TO fresh; RELEASE fresh").has_value());
  EXPECT_EQ(kept, fresh);
  EXPECT_EQ(kept_shared, fresh_shared);
  QueryContext context(db);
  EXPECT_EQ(detail::tally_usable(context).value(), true);
}

std::string writer_facets(sql::Database& db, bool from_rows) {
  QueryContext context(db);
  context.counts_from_rows = from_rows;
  auto facets = books_facets_build(context, kTallySections, BookKind::book);
  EXPECT_TRUE(facets) << facets.error().display();
  return facets ? book_facets_to_json(*facets).dump() : std::string();
}

// `books` books, every third a comic, with authors, tags, formats, shared
// files and ISBNs, a few trashed.
void many_books_add(sql::Database& db, int books) {
  auto added = db.exec(fmt::format(
      "INSERT INTO authors(id, name, name_key) VALUES (1, 'Ann', 'ann'), (2, 'Bo', 'bo');"
      "INSERT INTO tags(id, name, name_key) VALUES (1, 'a', 'a'), (2, 'b', 'b');"
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < {}) "
      "INSERT INTO books(uid, title, added_at, modified_at, kind, favourite, trashed_at) SELECT 'u' || i, 'T' || i, "
      "'x', 'x', CASE WHEN i % 3 = 0 THEN 'comic' ELSE 'book' END, i % 2, CASE WHEN i % 7 = 0 THEN 'x' END FROM n;"
      "INSERT INTO book_authors(book_id, author_id, role, position) SELECT id, id % 2 + 1, 'author', 0 FROM books;"
      "INSERT INTO book_tags(book_id, tag_id) SELECT id, id % 2 + 1 FROM books WHERE id % 5 <> 0;"
      "INSERT INTO files(uid, book_id, format, path, path_key, stem_key, size, mtime_ms, sha256, added_at) "
      "SELECT 'f' || id, id, CASE WHEN id % 4 = 0 THEN 'pdf' ELSE 'epub' END, 'p' || id, 'p' || id, 'p' || id, 1, 1, "
      "'s' || (id % 50), 'x' FROM books WHERE id % 6 <> 0;"
      "INSERT INTO identifiers(book_id, type, value) SELECT id, 'isbn', 'i' || (id % 40) FROM books WHERE id % 3 = 1",
      books));
  ASSERT_TRUE(added.has_value()) << added.error().message;
}

// Counts marked pending are made on a connection of their own from the
// snapshot taken at the marker: what the writer changes meanwhile (before
// and after the counting) is kept by the triggers and adds up exactly, and
// until then the readers count from the rows with the same answer.
TEST(FacetsTallyTest, CountsMadeBesideTheWriterAddUpExactly) {
  testing::LibraryFixture fx;
  ASSERT_TRUE(fx.ok());
  many_books_add(fx.db(), 300);
  sql::Database& writer = fx.db();
  fx.exec("DROP TABLE facet_tally");
  auto pending = schema::library_indexes_ensure(writer, schema::TallyFill::later);
  ASSERT_TRUE(pending.has_value()) << pending.error().display();
  EXPECT_TRUE(*pending);
  auto own = sql::Database::open(fx.library().database_path().string(), SQLITE_OPEN_READWRITE);
  ASSERT_TRUE(own.has_value());
  ASSERT_TRUE(sql_functions_register(*own).has_value());
  ASSERT_TRUE(schema::tally_snapshot_begin(*own).has_value());
  {
    QueryContext context(writer);
    EXPECT_EQ(detail::tally_usable(context).value(), false);
  }
  EXPECT_EQ(writer_facets(writer, false), writer_facets(writer, true));

  const char* const before_count[] = {
      "INSERT INTO books(uid, title, added_at, modified_at) VALUES ('new', 'New', 'x', 'x')",
      "INSERT INTO book_authors(book_id, author_id, role, position) SELECT max(id), 1, 'author', 0 FROM books",
      "DELETE FROM books WHERE id = 10",
      "UPDATE books SET trashed_at = 'x' WHERE id = 11",
      "DELETE FROM files WHERE sha256 = 's3' AND book_id <> 3",  // a shared file no longer shared
      "INSERT INTO book_tags(book_id, tag_id) VALUES (5, 1)",
  };
  for (const char* change : before_count) fx.exec(change);
  auto trashed = edit::books_trash_change(fx.library(), fx.library().undo(), {20, 21, 22, 23, 24, 25}, true);
  ASSERT_TRUE(trashed.has_value()) << trashed.error().display();
  ASSERT_TRUE(schema::tally_snapshot_count(*own).has_value());
  const char* const before_apply[] = {
      "UPDATE books SET trashed_at = NULL WHERE id = 14",
      "UPDATE files SET sha256 = 's4' WHERE book_id = 5",  // a file joins a shared key
      "DELETE FROM identifiers WHERE value = 'i1'",        // an ISBN no longer shared
      "UPDATE books SET kind = 'comic' WHERE id = 2",
  };
  for (const char* change : before_apply) fx.exec(change);
  EXPECT_EQ(writer_facets(writer, false), writer_facets(writer, true));
  auto applied = schema::tally_fresh_apply(*own);
  ASSERT_TRUE(applied.has_value()) << applied.error().display();
  EXPECT_TRUE(*applied);
  expect_writer_tally_exact(writer);
  EXPECT_EQ(writer_facets(writer, false), writer_facets(writer, true));

  // Made once: a second apply or snapshot finds nothing pending.
  EXPECT_EQ(schema::tally_fresh_apply(*own).value(), false);
  EXPECT_FALSE(schema::tally_snapshot_begin(*own).has_value());
  EXPECT_EQ(schema::tally_ensure(writer).value(), false);
}

// The open of a large library without the counts returns before they are
// made; they are made beside it and come out exact. A handle closed while
// they are being made leaves them pending, and the next open makes them.
TEST(FacetsTallyTest, LargeLibraryGetsItsCountsBesideTheOpen) {
  testing::TestFolder folder;
  const std::filesystem::path root = folder.path() / "lib";
  {
    auto made = opening::library_create_at(root, {"1.0.0", LibraryOpenOptions::Mode::normal}, std::nullopt, false);
    ASSERT_TRUE(made.has_value()) << made.error().display();
    many_books_add((*made)->writer(), 6'000);
    ASSERT_TRUE((*made)->writer().exec("DROP TABLE facet_tally; DROP TABLE shared_keys").has_value());
  }
  for (bool wait : {false, true}) {
    SCOPED_TRACE(wait);
    auto lib = opening::library_store_open(root, {"1.0.0", LibraryOpenOptions::Mode::normal}, std::nullopt);
    ASSERT_TRUE(lib.has_value()) << lib.error().display();
    if (!wait) continue;  // closed at once: stopped, or finished first
    store::library_beside_wait(**lib, false);
    expect_writer_tally_exact((*lib)->writer());
    EXPECT_EQ(writer_facets((*lib)->writer(), false), writer_facets((*lib)->writer(), true));
  }
}

}  // namespace
}  // namespace tarno::query
