#include "query/lookups.h"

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

TEST(Lookups, CoverFilesAndVisibility) {
  QueryDb db;
  const auto book = db.add_book("Live");
  const auto trashed = db.add_book(BookSpec{.title = "Gone", .trashed_at = "2024-01-01T00:00:00.000Z"});
  const auto comic = db.add_book(BookSpec{.title = "Comic", .kind = "comic"});
  const auto original = db.add_file(book, "epub", "h-orig");
  const auto derived = db.add_file(book, "kepub", "h-derived");
  const auto pdf = db.add_file(book, "pdf", "h-pdf");
  db.add_file(trashed, "epub", "h-trashed");
  db.add_file(comic, "cbz", "h-comic");
  db.exec(
      fmt::format("UPDATE files SET derived_from = {0} WHERE id = {1};"
                  "UPDATE files SET has_cover = 1 WHERE id IN ({1}, {2});"
                  "UPDATE books SET cover = 'stored-key' WHERE id = {3};"
                  "UPDATE books SET cover = 'trashed-key' WHERE id = {4}",
                  original, derived, pdf, book, trashed));

  EXPECT_EQ(book_file_hashes_read(db.db, "h-derived").value(),
            (std::vector<std::string>{"h-orig", "h-pdf", "h-derived"}));
  EXPECT_TRUE(book_file_hashes_read(db.db, "nothing").value().empty());

  struct PathCase {
    std::string key;
    std::optional<std::string> want;
  };
  auto path_of = [&](std::int64_t id) {
    auto st = db.db.prepare(fmt::format("SELECT path FROM files WHERE id = {}", id));
    EXPECT_TRUE(*st->step());
    return st->column_text(0);
  };
  for (const PathCase& c : std::vector<PathCase>{{"h-derived", path_of(derived)},
                                                 {"stored-key", path_of(pdf)},
                                                 {"h-orig", path_of(pdf)},
                                                 {"h-trashed", std::nullopt},
                                                 {"unknown", std::nullopt}}) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(book_file_paths_read(db.db, c.key).value(), c.want);
  }

  struct VisibleCase {
    std::string key;
    std::optional<BookKind> kind;
    bool want;
  };
  QueryContext context(db.db);
  for (const VisibleCase& c : std::vector<VisibleCase>{{"h-orig", std::nullopt, true},
                                                       {"h-orig", BookKind::book, true},
                                                       {"h-orig", BookKind::comic, false},
                                                       {"h-comic", BookKind::comic, true},
                                                       {"stored-key", BookKind::book, true},
                                                       {"trashed-key", std::nullopt, false},
                                                       {"h-trashed", BookKind::book, false}}) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(library_item_visible(context, c.key, c.kind).value(), c.want);
  }
}

TEST(Lookups, NextComicPositionsAndCollections) {
  QueryDb db;
  std::vector<std::int64_t> comics;
  for (int i = 0; i < 4; ++i) comics.push_back(db.add_book(BookSpec{.title = fmt::format("C{}", i), .kind = "comic"}));
  db.exec("INSERT INTO series(id, name, name_key) VALUES (1, 'S', 's')");
  // Order in the series: C0 (1), C1 (2, no CBZ), C2 (3), C3 (no index).
  const std::optional<double> index[] = {1, 2, 3, std::nullopt};
  for (int i = 0; i < 4; ++i) {
    db.exec(fmt::format("INSERT INTO book_series(book_id, series_id, idx, position) VALUES ({}, 1, {}, 0)", comics[i],
                        index[i] ? std::to_string(*index[i]) : "NULL"));
    if (i != 1) db.add_file(comics[i], "cbz");
  }
  QueryContext context(db.db);
  struct Case {
    std::int64_t book;
    std::optional<std::int64_t> want;
  };
  for (const Case& c : std::vector<Case>{
           {comics[0], comics[2]}, {comics[2], comics[3]}, {comics[3], std::nullopt}, {999, std::nullopt}}) {
    SCOPED_TRACE(c.book);
    auto next = series_next_comic_read(context, c.book);
    ASSERT_TRUE(next) << next.error().display();
    EXPECT_EQ(next->has_value() ? std::optional<std::int64_t>((*next)->book_id) : std::nullopt, c.want);
  }

  const auto file = db.add_file(comics[0], "cbz");
  db.exec(fmt::format("INSERT INTO file_positions(file_id, locator, fraction, updated_at) VALUES ({}, 'p5', 1, 't')",
                      file));
  EXPECT_EQ(file_position_dated_read(db.db, file).value(), (DatedPosition{"p5", 1.0, "t"}));
  EXPECT_FALSE(file_position_dated_read(db.db, 999).value().has_value());

  const auto second = db.add_collection("Second");
  const auto first = db.add_collection("First");
  const auto third = db.add_collection("Third");
  const auto smart = db.add_collection("Smart", "smart", "{}");
  db.exec(fmt::format(
      "UPDATE collections SET position = 2 WHERE id = {0}; UPDATE collections SET position = 1 WHERE id = {1};"
      "UPDATE collections SET position = 3 WHERE id = {2};"
      "INSERT INTO collection_books(collection_id, book_id) VALUES ({0}, {4}), ({1}, {4}), ({2}, {4}), ({3}, {4})",
      second, first, third, smart, comics[0]));
  auto names = book_collections_read(db.db, {comics[0], comics[1]}).value();
  EXPECT_EQ(names.size(), 1u);
  EXPECT_EQ(names[comics[0]], (std::vector<std::string>{"First", "Second", "Third"}));
  EXPECT_TRUE(book_collections_read(db.db, {}).value().empty());
}

}  // namespace
}  // namespace tarno::query
