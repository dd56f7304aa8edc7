#include "query/list_rows.h"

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

TEST(ListRows, LoadsRowsInIdOrder) {
  QueryDb db;
  const auto five = db.add_book(BookSpec{.title = "Five", .rating = 10, .favourite = true});
  const auto three = db.add_book(BookSpec{.title = "Three", .kind = "comic", .trashed_at = "2024-09-09T00:00:00.000Z"});
  db.add_author(five, "Doe, John", 1);
  db.add_author(five, "Roe, Ann", 0);
  db.add_author(five, "Translator Tom", 0, "translator");
  db.exec(fmt::format(
      "INSERT INTO series(id, name, name_key) VALUES (7, 'Saga', 'saga'), (8, 'Other', 'other');"
      "INSERT INTO book_series(book_id, series_id, idx, position) VALUES ({0}, 8, 2.5, 1), ({0}, 7, NULL, 0);"
      "INSERT INTO book_languages(book_id, code, position) VALUES ({0}, 'fr', 1), ({0}, 'en', 0);"
      "INSERT INTO reading_state(book_id, status, progress, updated_at) VALUES ({0}, 'reading', 0.5, 'x');"
      "UPDATE books SET comic_rtl = 1, comic_pages = 30 WHERE id = {1}",
      five, three));
  const auto original = db.add_file(five, "pdf", "aaa", 10, true);
  db.add_file(five, "epub", "bbb", 20);
  db.add_file(five, "mobi", "ccc", 30);
  db.exec(fmt::format("UPDATE files SET derived_from = {0} WHERE id <> {0}", original));

  QueryContext context(db.db);
  auto rows = book_rows_fill(context, {five, three, five, 99});
  ASSERT_TRUE(rows.has_value()) << rows.error().display();
  ASSERT_EQ(rows->size(), 2u);
  const BookListRow& row = (*rows)[0];
  EXPECT_EQ(row.id, five);
  EXPECT_EQ(row.authors, (std::vector<std::string>{"Ann Roe", "John Doe"}));
  ASSERT_TRUE(row.series.has_value());
  EXPECT_EQ(*row.series, (BookListSeries{7, "Saga", std::nullopt}));
  EXPECT_EQ(row.formats, (std::vector<std::string>{"epub", "mobi", "pdf"}));
  EXPECT_EQ(row.present_formats, (std::vector<std::string>{"epub", "mobi"}));
  EXPECT_EQ(row.cover, "aaa");  // the non-derived file, though missing
  EXPECT_EQ(row.rel_path, fmt::format("p/{}.pdf", 3));
  EXPECT_EQ(row.size, 60);
  EXPECT_TRUE(row.cover_crop);
  EXPECT_EQ(row.languages, (std::vector<std::string>{"en", "fr"}));
  EXPECT_EQ(row.status, ReadingStatus::reading);
  EXPECT_EQ(row.progress, 0.5);
  EXPECT_EQ(row.rating, 10);
  EXPECT_TRUE(row.favourite);

  const BookListRow& comic = (*rows)[1];
  EXPECT_EQ(comic.id, three);
  EXPECT_EQ(comic.kind, BookKind::comic);
  EXPECT_EQ(comic.comic_rtl, true);
  EXPECT_EQ(comic.comic_pages, 30);
  EXPECT_TRUE(comic.formats.empty());
  EXPECT_EQ(comic.size, 0);
  EXPECT_FALSE(comic.cover.has_value());
  EXPECT_FALSE(comic.rel_path.has_value());
  EXPECT_EQ(comic.status, ReadingStatus::unread);
  EXPECT_FALSE(comic.progress.has_value());
  EXPECT_TRUE(comic.trashed_at.has_value());

  EXPECT_TRUE(book_rows_fill(context, {}).value().empty());
}

TEST(ListRows, CoverCropRule) {
  QueryDb db;
  struct Case {
    std::string name;
    std::optional<std::string> cover;
    std::optional<std::string> fit;
    bool provenance;
    bool crop;
  };
  const std::vector<Case> cases = {
      {"stored, crop fit, provenance", "c1", "crop", true, true},
      {"stored, no fit, provenance", "c1", std::nullopt, true, false},
      {"stored, no provenance", "c1", std::nullopt, false, true},
      {"no stored cover", std::nullopt, std::nullopt, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto id = db.add_book(c.name);
    auto st = db.db.prepare("UPDATE books SET cover = ?1, cover_fit = ?2 WHERE id = ?3");
    st->bind(1, c.cover).bind(2, c.fit).bind(3, id);
    ASSERT_TRUE(st->run().has_value());
    if (c.provenance)
      db.exec(fmt::format("INSERT INTO provenance(book_id, field, source) VALUES ({}, 'cover', 'user')", id));
    QueryContext context(db.db);
    auto rows = book_rows_fill(context, {id});
    ASSERT_TRUE(rows.has_value()) << rows.error().display();
    EXPECT_EQ(rows->at(0).cover_crop, c.crop);
    EXPECT_EQ(rows->at(0).cover, c.cover);
  }
}

TEST(ListRows, DamagedListColumnIsCorrupt) {
  QueryDb db;
  const auto id = db.add_book("Broken");
  // A series index stored as text cannot decode as a number.
  db.exec(
      fmt::format("INSERT INTO series(id, name, name_key) VALUES (1, 'S', 's');"
                  "INSERT INTO book_series(book_id, series_id, idx, position) VALUES ({}, 1, 'abc', 0)",
                  id));
  QueryContext context(db.db);
  auto rows = book_rows_fill(context, {id});
  ASSERT_FALSE(rows.has_value());
  EXPECT_EQ(rows.error().code(), "library.corrupt");
}

TEST(ListRows, PageUsesQueryOrderAndWindowRules) {
  QueryDb db;
  const auto b = db.add_book("Bravo");
  const auto a = db.add_book("Alpha");
  QueryContext context(db.db);
  auto rows = book_rows_page(context, BookQuery{}, 0, 10);
  ASSERT_TRUE(rows.has_value());
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ(rows->at(0).id, a);
  EXPECT_EQ(rows->at(1).id, b);
  auto bad = book_rows_page(context, BookQuery{}, 0, 1001);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().display(), "library.invalid: window out of range");
}

}  // namespace
}  // namespace tarno::query
