#include "records/name_books.h"

#include <gtest/gtest.h>

#include "records/book_record_test_support.h"

namespace tarno::records {
using namespace ::tarno::book;
using namespace ::tarno::store;
using namespace ::tarno::opening;
}  // namespace tarno::records

namespace tarno::records {
namespace {

using testing::LibraryFixture;
using Books = std::vector<std::int64_t>;

class NameBookMapsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fx.ok());
    b1 = fx.add_book("One");
    b2 = fx.add_book("Two");
    c1 = fx.add_book("Comic");
    t1 = fx.add_book("Trashed");
    fx.exec(fmt::format("UPDATE books SET kind = 'comic' WHERE id = {}", c1));
    fx.exec(fmt::format("UPDATE books SET trashed_at = '2024-01-01T00:00:00.000Z' WHERE id = {}", t1));
    fx.exec("INSERT INTO authors(id, name, name_key) VALUES (1, 'A', 'a'), (2, 'B', 'b'), (3, 'Lonely', 'lonely')");
    fx.exec("INSERT INTO tags(id, name, name_key) VALUES (10, 'x', 'x'), (11, 'y', 'y')");
    fx.exec("INSERT INTO series(id, name, name_key) VALUES (20, 'S', 's')");
    // Author 1 twice on book 2 (author and translator).
    fx.exec(
        fmt::format("INSERT INTO book_authors(book_id, author_id, role, position) VALUES ({0}, 1, 'author', 0), "
                    "({1}, 1, 'author', 0), ({1}, 1, 'translator', 1), ({2}, 2, 'author', 0), ({3}, 1, 'author', 0)",
                    b2, b1, c1, t1));
    fx.exec(fmt::format("INSERT INTO book_tags(book_id, tag_id) VALUES ({0}, 10), ({1}, 10), ({2}, 11)", b1, c1, b2));
    fx.exec(
        fmt::format("INSERT INTO book_series(book_id, series_id, position) VALUES ({0}, 20, 0), ({1}, 20, 0)", c1, b2));
  }

  LibraryFixture fx;
  std::int64_t b1 = 0, b2 = 0, c1 = 0, t1 = 0;
};

TEST_F(NameBookMapsTest, ByKind) {
  LazySchemaFeatures features(fx.db());
  auto books = name_book_maps_read(fx.db(), features, BookKind::book);
  ASSERT_TRUE(books.has_value()) << books.error().display();
  EXPECT_EQ(books->authors, (IdBookMap{{1, Books{b1, b2, t1}}}));
  EXPECT_EQ(books->tags, (IdBookMap{{10, Books{b1}}, {11, Books{b2}}}));
  EXPECT_EQ(books->series, (IdBookMap{{20, Books{b2}}}));

  auto comics = name_book_maps_read(fx.db(), features, BookKind::comic);
  ASSERT_TRUE(comics.has_value()) << comics.error().display();
  EXPECT_EQ(comics->authors, (IdBookMap{{2, Books{c1}}}));
  EXPECT_EQ(comics->tags, (IdBookMap{{10, Books{c1}}}));
  EXPECT_EQ(comics->series, (IdBookMap{{20, Books{c1}}}));
}

// A library from before comics: no kind column in books.
TEST(NameBookMapsOldSchema, NoKindColumn) {
  auto opened = sql::Database::open(":memory:");
  ASSERT_TRUE(opened.has_value());
  sql::Database db = std::move(*opened);
  ASSERT_TRUE(db.exec("CREATE TABLE books(id INTEGER PRIMARY KEY, title TEXT);"
                      "CREATE TABLE book_authors(book_id INTEGER, author_id INTEGER, role TEXT, position INTEGER);"
                      "CREATE TABLE book_tags(book_id INTEGER, tag_id INTEGER);"
                      "CREATE TABLE book_series(book_id INTEGER, series_id INTEGER, position INTEGER);"
                      "INSERT INTO books VALUES (1, 'a'), (2, 'b');"
                      "INSERT INTO book_authors VALUES (2, 5, 'author', 0), (1, 5, 'author', 0), (1, 5, 'editor', 1);"
                      "INSERT INTO book_tags VALUES (2, 7);")
                  .has_value());
  LazySchemaFeatures features(db);
  auto comics = name_book_maps_read(db, features, BookKind::comic);
  ASSERT_TRUE(comics.has_value()) << comics.error().display();
  EXPECT_TRUE(comics->authors.empty() && comics->tags.empty() && comics->series.empty());
  auto books = name_book_maps_read(db, features, BookKind::book);
  ASSERT_TRUE(books.has_value()) << books.error().display();
  EXPECT_EQ(books->authors, (IdBookMap{{5, Books{1, 2}}}));
  EXPECT_EQ(books->tags, (IdBookMap{{7, Books{2}}}));
  EXPECT_TRUE(books->series.empty());
}

TEST(NameBookMapsOldSchema, MissingTableIsAnError) {
  auto opened = sql::Database::open(":memory:");
  ASSERT_TRUE(opened.has_value());
  sql::Database db = std::move(*opened);
  ASSERT_TRUE(db.exec("CREATE TABLE books(id INTEGER PRIMARY KEY, title TEXT, kind TEXT);"
                      "CREATE TABLE book_authors(book_id INTEGER, author_id INTEGER);")
                  .has_value());
  LazySchemaFeatures features(db);
  auto got = name_book_maps_read(db, features, BookKind::book);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().code(), "library.internal");
}

struct RowCase {
  const char* name;
  const char* select;
  std::optional<std::string> error;  // wrapper code of the expected failure
};

TEST(TidyRowReaders, TidyBookRows) {
  auto opened = sql::Database::open(":memory:");
  ASSERT_TRUE(opened.has_value());
  sql::Database db = std::move(*opened);
  const std::vector<RowCase> cases = {
      {"plain", "SELECT 3, 'Title', 'key'", std::nullopt},
      {"null match key", "SELECT 3, 'Title', NULL", std::nullopt},
      {"null title", "SELECT 3, NULL, 'key'", "sql.column_type"},
      {"null id", "SELECT NULL, 'T', 'key'", "sql.column_type"},
      {"text id", "SELECT '3', 'T', 'key'", "sql.column_type"},
      {"blob title", "SELECT 3, x'41', NULL", "sql.column_type"},
      {"bad utf-8 title", "SELECT 3, CAST(x'C328' AS TEXT), NULL", "sql.utf8"},
      {"bad utf-8 key", "SELECT 3, 'T', CAST(x'FF' AS TEXT)", "sql.utf8"},
      {"too few columns", "SELECT 3, 'T'", "sql.column_index"},
  };
  for (const RowCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto st = db.prepare(c.select);
    ASSERT_TRUE(st.has_value());
    auto rows = rows_collect(*st, tidy_book_row_read);
    ASSERT_EQ(rows.has_value(), !c.error.has_value());
    if (c.error) {
      EXPECT_EQ(rows.error().code, *c.error);
      continue;
    }
    ASSERT_EQ(rows->size(), 1u);
    EXPECT_EQ((*rows)[0].id, 3);
    EXPECT_EQ((*rows)[0].title, "Title");
    EXPECT_TRUE((*rows)[0].authors.empty() && (*rows)[0].isbns.empty() && !(*rows)[0].language);
  }
  auto st = db.prepare("SELECT 1, 'a', NULL UNION ALL SELECT 2, 'b', 'k'");
  ASSERT_TRUE(st.has_value());
  auto rows = rows_collect(*st, tidy_book_row_read);
  ASSERT_TRUE(rows.has_value());
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ((*rows)[0].match_key, std::nullopt);
  EXPECT_EQ((*rows)[1].match_key, "k");
}

TEST(TidyRowReaders, BookValueRowsKeepTheirType) {
  auto opened = sql::Database::open(":memory:");
  ASSERT_TRUE(opened.has_value());
  sql::Database db = std::move(*opened);
  auto st = db.prepare(
      "SELECT 1, NULL UNION ALL SELECT 2, 42 UNION ALL SELECT 3, 2.5 UNION ALL SELECT 4, '978' "
      "UNION ALL SELECT 5, x'00FF'");
  ASSERT_TRUE(st.has_value());
  auto rows = rows_collect(*st, book_value_row_read);
  ASSERT_TRUE(rows.has_value()) << rows.error().message;
  const std::vector<BookValue> expected = {{1, std::monostate{}},
                                           {2, std::int64_t{42}},
                                           {3, 2.5},
                                           {4, std::string("978")},
                                           {5, SqlBytes{std::string("\x00\xFF", 2)}}};
  EXPECT_EQ(*rows, expected);

  // A bad row ends the whole read; nothing collected is returned.
  auto bad = db.prepare("SELECT 1, 'ok' UNION ALL SELECT 2, CAST(x'FF' AS TEXT)");
  ASSERT_TRUE(bad.has_value());
  auto failed = rows_collect(*bad, book_value_row_read);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().code, "sql.utf8");
  auto narrow = db.prepare("SELECT 1");
  ASSERT_TRUE(narrow.has_value());
  auto index = rows_collect(*narrow, book_value_row_read);
  ASSERT_FALSE(index.has_value());
  EXPECT_EQ(index.error().code, "sql.column_index");
}

}  // namespace
}  // namespace tarno::records
