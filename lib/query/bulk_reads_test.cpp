#include "query/bulk_reads.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "query/query_test_support.h"

namespace tarno::query {
using namespace ::tarno::book;
using namespace ::tarno::store;
using namespace ::tarno::schema;
using namespace ::tarno::records;
}  // namespace tarno::query

namespace tarno::query {
namespace {

using testing::BookSpec;
using testing::QueryDb;

// A small library: books with and without files, people, series, tags,
// languages, identifiers, an original edition and reading states.
struct SmallLibrary {
  QueryDb q;
  std::int64_t plain = 0, full = 0, comic = 0, language_only = 0, trashed = 0;

  SmallLibrary() {
    plain = q.add_book("Plain");
    full = q.add_book(BookSpec{.title = "Full", .rating = 10, .favourite = true});
    comic = q.add_book(BookSpec{.title = "Strip", .kind = "comic"});
    language_only = q.add_book("Language only");
    trashed = q.add_book(BookSpec{.title = "Gone", .trashed_at = "2024-02-02T00:00:00.000Z"});

    q.add_author(full, "Ann Writer", 0);
    q.add_author(full, "Bo Second", 1);
    q.add_author(full, "Tess Translator", 0, "translator");
    q.add_author(comic, "Ink Drawer", 0, "illustrator");
    q.add_author(trashed, "Nobody", 0);
    q.add_file(full, "epub");
    q.add_file(full, "pdf");
    q.add_file(comic, "cbz");
    q.exec(fmt::format(
        "UPDATE books SET title_sort = 'Full, The', subtitle = 'Sub', publisher = 'Pub', published = '2001-02',"
        " description = 'never loaded', original_title = 'Voll', original_language = 'de' WHERE id = {0};"
        "UPDATE books SET original_language = 'fr' WHERE id = {1};"
        "UPDATE authors SET sort = 'Writer, Ann' WHERE name = 'Ann Writer';"
        "INSERT INTO series(name, name_key) VALUES ('Saga', 'saga'), ('Cycle', 'cycle');"
        "INSERT INTO book_series(book_id, series_id, idx, position) VALUES ({0}, 1, 2.5, 0), ({0}, 2, NULL, 1),"
        " ({2}, 1, 3, 0);"
        "INSERT INTO tags(name, name_key) VALUES ('Zebra', 'zebra'), ('apple', 'apple'), ('Mid', 'mid');"
        "INSERT INTO book_tags(book_id, tag_id) VALUES ({0}, 1), ({0}, 2), ({2}, 3), ({3}, 1);"
        "INSERT INTO book_languages(book_id, code, position) VALUES ({0}, 'en', 1), ({0}, 'de', 0), ({2}, 'ja', 0);"
        "INSERT INTO identifiers(book_id, type, value) VALUES ({0}, 'isbn', '9780000000002'),"
        " ({0}, 'asin', 'B0001'), ({0}, 'isbn', '9780000000001');"
        "INSERT INTO reading_state(book_id, status, progress, last_opened_at, updated_at, finished_at, origin,"
        " origin_id, origin_name, read_at, started_at) VALUES"
        " ({0}, 'finished', 1.0, '2024-03-01T00:00:00.000Z', 'x', '2024-03-02T00:00:00.000Z', 'device', 'd1',"
        " 'Kobo', '2024-03-01T00:00:00.000Z', '2024-02-01T00:00:00.000Z'),"
        " ({2}, 'set_aside', 0.3, NULL, 'x', NULL, 'here', NULL, NULL, NULL, NULL),"
        " ({4}, 'reading', 0.5, NULL, 'x', NULL, 'here', NULL, NULL, NULL, NULL);",
        full, language_only, comic, plain, trashed));
  }

  // The one-book reads the bulk read must agree with (it never loads the description).
  ToolBookRecord one_by_one(std::int64_t id) {
    ToolBookRecord record;
    record.id = id;
    auto meta = read_book_meta(q.db, id);
    EXPECT_TRUE(meta) << meta.error().display();
    record.meta = *meta;
    record.meta.description.reset();
    auto reading = read_reading_state(q.db, id);
    EXPECT_TRUE(reading) << reading.error().display();
    record.reading = *reading;
    record.added_at = "2024-01-01T00:00:00.000Z";
    return record;
  }
};

TEST(BooksListsBulkRead, EachRecordEqualsTheOneBookReads) {
  SmallLibrary lib;
  struct Case {
    const char* name;
    std::int64_t id;
  };
  const Case cases[] = {
      {"no files, no people, no lists", lib.plain},
      {"every list, original edition, reading state from a device", lib.full},
      {"comic without rating, with a set-aside state", lib.comic},
      {"original language without a title", lib.language_only},
  };
  std::vector<std::int64_t> ids;
  for (const Case& c : cases) ids.push_back(c.id);
  auto records = books_lists_bulk_read(lib.q.db, ids);
  ASSERT_TRUE(records) << records.error().display();
  ASSERT_EQ(records->size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ((*records)[i], lib.one_by_one(cases[i].id));
  }
  const BookMeta& full = (*records)[1].meta;
  EXPECT_EQ(full.rating, 10);
  EXPECT_FALSE(full.description);
  ASSERT_EQ(full.people.size(), 3u);
  EXPECT_EQ(full.people[0].sort, "Writer, Ann");
  EXPECT_EQ(full.tags, (std::vector<std::string>{"apple", "Zebra"}));
  EXPECT_EQ(full.languages, (std::vector<std::string>{"de", "en"}));
  ASSERT_TRUE(full.original);
  EXPECT_EQ(full.original->language, "de");
  EXPECT_EQ((*records)[1].reading->origin.name, "Kobo");
  const BookMeta& comic = (*records)[2].meta;
  EXPECT_EQ(comic.kind, BookKind::comic);
  EXPECT_FALSE(comic.rating);
  ASSERT_EQ(comic.series.size(), 1u);
  EXPECT_EQ(comic.series[0].index, 3.0);  // an integer index reads as a number
  EXPECT_FALSE((*records)[3].meta.original);
}

TEST(BooksListsBulkRead, KeepsInputOrderAndRepeatsAndSkipsTrashedAndUnknown) {
  SmallLibrary lib;
  auto records = books_lists_bulk_read(lib.q.db, {lib.full, lib.trashed, lib.comic, 999, lib.full});
  ASSERT_TRUE(records) << records.error().display();
  ASSERT_EQ(records->size(), 3u);
  EXPECT_EQ((*records)[0].id, lib.full);
  EXPECT_EQ((*records)[1].id, lib.comic);
  EXPECT_EQ((*records)[2].id, lib.full);
  EXPECT_EQ((*records)[0], (*records)[2]);
  EXPECT_FALSE(books_lists_bulk_read(lib.q.db, {}).value().size());
}

TEST(BooksListsBulkRead, RunsSevenStatementsWhateverTheNumberOfBooks) {
  SmallLibrary lib;
  std::vector<std::int64_t> many;
  for (int i = 0; i < 300; ++i) many.push_back(lib.q.add_book(fmt::format("Book {}", i)));
  int statements = 0;
  sqlite3_trace_v2(
      lib.q.db.get(), SQLITE_TRACE_STMT,
      [](unsigned, void* count, void*, void*) {
        ++*static_cast<int*>(count);
        return 0;
      },
      &statements);
  auto records = books_lists_bulk_read(lib.q.db, many);
  sqlite3_trace_v2(lib.q.db.get(), 0, nullptr, nullptr);
  ASSERT_TRUE(records);
  EXPECT_EQ(records->size(), 300u);
  EXPECT_EQ(statements, 7);
}

// Libraries made before some columns existed.
TEST(BooksListsBulkRead, OlderSchemasFallBack) {
  struct Case {
    const char* name;
    const char* extra_columns;  // besides id, added_at, title ... favourite
    const char* values;
    std::optional<int> rating;
    BookKind kind;
    bool original;
  };
  const Case cases[] = {
      {"no rating column", ", original_title TEXT, original_language TEXT, kind TEXT", ", 'Orig', NULL, 'comic'",
       std::nullopt, BookKind::comic, true},
      {"no kind column", ", original_title TEXT, original_language TEXT, rating INTEGER", ", NULL, 'de', 7",
       std::nullopt, BookKind::book, false},
      {"no original columns", ", kind TEXT, rating INTEGER", ", 'comic', 7", std::nullopt, BookKind::book, false},
      {"rating 11 is no rating", ", original_title TEXT, original_language TEXT, kind TEXT, rating INTEGER",
       ", NULL, NULL, 'book', 11", std::nullopt, BookKind::book, false},
      {"rating 0 is no rating", ", original_title TEXT, original_language TEXT, kind TEXT, rating INTEGER",
       ", NULL, NULL, 'book', 0", std::nullopt, BookKind::book, false},
      {"rating 10 is kept", ", original_title TEXT, original_language TEXT, kind TEXT, rating INTEGER",
       ", NULL, NULL, 'book', 10", 10, BookKind::book, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto db = sql::Database::open(":memory:");
    ASSERT_TRUE(db);
    const std::string ddl = fmt::format(
        "CREATE TABLE books(id INTEGER PRIMARY KEY, added_at TEXT, title TEXT, title_sort TEXT, subtitle TEXT,"
        " publisher TEXT, published TEXT, favourite INTEGER, trashed_at TEXT{0});"
        "CREATE TABLE authors(id INTEGER PRIMARY KEY, name TEXT, sort TEXT);"
        "CREATE TABLE book_authors(book_id, author_id, role, position);"
        "CREATE TABLE series(id INTEGER PRIMARY KEY, name TEXT);"
        "CREATE TABLE book_series(book_id, series_id, idx, position);"
        "CREATE TABLE tags(id INTEGER PRIMARY KEY, name TEXT, name_key TEXT);"
        "CREATE TABLE book_tags(book_id, tag_id);"
        "CREATE TABLE book_languages(book_id, code, position);"
        "CREATE TABLE identifiers(book_id, type, value);"
        "CREATE TABLE reading_state(book_id INTEGER PRIMARY KEY, status TEXT, progress REAL, last_opened_at TEXT);"
        "INSERT INTO books VALUES (1, 'a', 'Old', NULL, NULL, NULL, NULL, 0, NULL{1});"
        "INSERT INTO authors VALUES (1, 'Voice', NULL);"
        "INSERT INTO book_authors VALUES (1, 1, 'narrator', 0);"
        "INSERT INTO reading_state VALUES (1, 'reading', 0.25, '2024-01-01T00:00:00.000Z');",
        c.extra_columns, c.values);
    ASSERT_TRUE(db->exec(ddl)) << ddl;
    auto records = books_lists_bulk_read(*db, {1});
    ASSERT_TRUE(records) << records.error().display();
    ASSERT_EQ(records->size(), 1u);
    const ToolBookRecord& r = records->front();
    EXPECT_EQ(r.meta.rating, c.rating);
    EXPECT_EQ(r.meta.kind, c.kind);
    EXPECT_EQ(r.meta.original.has_value(), c.original);
    ASSERT_EQ(r.meta.people.size(), 1u);
    EXPECT_EQ(r.meta.people[0].role, "author");  // an unknown role word is an author
    ASSERT_TRUE(r.reading);
    EXPECT_EQ(r.reading->status, reading_status::reading);
    EXPECT_EQ(r.reading->read_at, "2024-01-01T00:00:00.000Z");  // the oldest form derives it
  }
}

TEST(BooksListsBulkRead, ValueOfTheWrongTypeFailsTheWholeRead) {
  struct Case {
    const char* name;
    const char* damage;
  };
  const Case cases[] = {
      {"added_at missing", "UPDATE books SET added_at = NULL"},
      {"title stored as a blob", "UPDATE books SET title = x'00ff'"},
      {"tag name stored as a number", "UPDATE tags SET name = 5"},
      {"series index stored as text", "UPDATE book_series SET idx = 'two'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto db = sql::Database::open(":memory:");
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->exec(
        "CREATE TABLE books(id INTEGER PRIMARY KEY, added_at, title, title_sort, subtitle, publisher, published,"
        " favourite, original_title, original_language, kind, rating, trashed_at);"
        "CREATE TABLE authors(id INTEGER PRIMARY KEY, name, sort);"
        "CREATE TABLE book_authors(book_id, author_id, role, position);"
        "CREATE TABLE series(id INTEGER PRIMARY KEY, name);"
        "CREATE TABLE book_series(book_id, series_id, idx, position);"
        "CREATE TABLE tags(id INTEGER PRIMARY KEY, name, name_key);"
        "CREATE TABLE book_tags(book_id, tag_id);"
        "CREATE TABLE book_languages(book_id, code, position);"
        "CREATE TABLE identifiers(book_id, type, value);"
        "CREATE TABLE reading_state(book_id INTEGER PRIMARY KEY, status, progress, last_opened_at);"
        "INSERT INTO books VALUES (1, 'a', 'T', NULL, NULL, NULL, NULL, 0, NULL, NULL, 'book', NULL, NULL);"
        "INSERT INTO series VALUES (1, 'S'); INSERT INTO book_series VALUES (1, 1, 2, 0);"
        "INSERT INTO tags VALUES (1, 'x', 'x'); INSERT INTO book_tags VALUES (1, 1);"));
    ASSERT_TRUE(books_lists_bulk_read(*db, {1}));
    ASSERT_TRUE(db->exec(c.damage));
    auto records = books_lists_bulk_read(*db, {1});
    ASSERT_FALSE(records);
    EXPECT_EQ(records.error().code(), "library.internal");
  }
}

TEST(BooksSharedReads, ValueCountsOverTheSelection) {
  SmallLibrary lib;
  QueryContext context(lib.q.db);
  WhereClause where{" WHERE b.trashed_at IS NULL AND b.id IN (?, ?)", {lib.full, lib.plain}};
  const std::string tags =
      "SELECT t.name, count(*) FROM book_tags bt JOIN tags t ON t.id = bt.tag_id WHERE bt.book_id IN"
      " (SELECT b.id FROM books b" +
      where.sql + ") GROUP BY t.id ORDER BY t.name_key";
  auto counts = value_counts_read(context, where, tags);
  ASSERT_TRUE(counts) << counts.error().display();
  EXPECT_EQ(*counts, (std::vector<TextCount>{{"apple", 1}, {"Zebra", 2}}));

  WhereClause short_of_values{where.sql, {lib.full}};
  auto mismatch = value_counts_read(context, short_of_values, tags);
  ASSERT_FALSE(mismatch);
  EXPECT_EQ(mismatch.error().code(), "library.internal");
}

TEST(BooksSharedReads, FirstBooksAndTheLastOneByReversedOrder) {
  QueryDb q;
  std::vector<std::int64_t> ids;
  for (const char* title : {"Delta", "Alpha", "Foxtrot", "Charlie", "Echo", "Bravo"}) ids.push_back(q.add_book(title));
  QueryContext context(q.db);
  BookQuery query;
  const WhereClause where = book_query_where_build(context, query);
  auto first = query_ids_limited(context, query, where, 5);
  ASSERT_TRUE(first) << first.error().display();
  EXPECT_EQ(*first, (std::vector<std::int64_t>{ids[1], ids[5], ids[3], ids[0], ids[4]}));
  query.reverse = true;
  auto last = query_ids_limited(context, query, where, 1);
  ASSERT_TRUE(last);
  EXPECT_EQ(*last, (std::vector<std::int64_t>{ids[2]}));
}

TEST(BooksSharedReads, ContributorsOfOneBook) {
  SmallLibrary lib;
  lib.q.exec(fmt::format("UPDATE book_authors SET role = 'editor' WHERE book_id = {} AND position = 1", lib.full));
  auto st = lib.q.db.prepare(
      "SELECT a.name, ba.role FROM book_authors ba JOIN authors a ON a.id = ba.author_id\n"
      "       WHERE ba.book_id = ?1 ORDER BY ba.position, ba.role");
  ASSERT_TRUE(st);
  st->bind(1, lib.full);
  auto people = contributors_read(lib.q.db, *st);
  ASSERT_TRUE(people) << people.error().display();
  EXPECT_EQ(*people, (std::vector<NamedContributor>{{"Ann Writer", ContributorRole::author},
                                                    {"Tess Translator", ContributorRole::translator},
                                                    {"Bo Second", ContributorRole::editor}}));
}

TEST(BooksSharedReads, RowReaders) {
  struct Case {
    const char* name;
    const char* value;
    bool ok;
    std::optional<std::uint8_t> rating;
  };
  const Case cases[] = {
      {"none shared", "NULL", true, std::nullopt},
      {"zero", "0", true, std::nullopt},
      {"one", "1", true, 1},
      {"ten", "10", true, 10},
      {"eleven", "11", true, std::nullopt},
      {"negative", "-3", true, std::nullopt},
      {"text", "'7'", false, std::nullopt},
  };
  auto db = sql::Database::open(":memory:");
  ASSERT_TRUE(db);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto st = db->prepare(fmt::format("SELECT 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, {}", c.value));
    ASSERT_TRUE(st && *st->step());
    auto rating = shared_rating_read(*st);
    ASSERT_EQ(rating.has_value(), c.ok);
    if (c.ok) {
      EXPECT_EQ(*rating, c.rating);
    }
  }
  auto good = db->prepare("SELECT 'epub', 3");
  ASSERT_TRUE(good && *good->step());
  EXPECT_EQ(text_count_row_read(*good).value(), (TextCount{"epub", 3}));
  auto bad = db->prepare("SELECT 'epub', 'three'");
  ASSERT_TRUE(bad && *bad->step());
  auto refused = text_count_row_read(*bad);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code(), "library.internal");
}

}  // namespace
}  // namespace tarno::query
