#include "query/facets_live.h"

#include <random>

#include <gtest/gtest.h>

#include "query/facets.h"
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

const std::vector<FacetSection> kAllSections = {
    FacetSection::totals,  FacetSection::duplicates, FacetSection::authors,
    FacetSection::series,  FacetSection::tags,       FacetSection::collections,
    FacetSection::formats, FacetSection::languages,  FacetSection::missing};

// A small library with every case the subtraction must get right: both
// kinds, trashed items of both, a person in two roles of one book, books with
// two languages, two files of one format, two ISBNs, empty and missing
// descriptions, stored covers and files with covers.
void fill_library(QueryDb& db, std::uint64_t seed, int cover_files_percent) {
  std::mt19937_64 rng(seed);
  const char* const people[] = {"Doe, John", "Ann Lee", "Émile Zola", "Bo Yin", "Kim Park"};
  const char* const tags[] = {"a", "b", "c"};
  const char* const langs[] = {"en", "de", "fr"};
  const char* const formats[] = {"epub", "pdf", "cbz"};
  const char* const statuses[] = {"unread", "reading", "finished", "set_aside"};
  db.exec(
      "INSERT INTO series(id, name, sort, name_key) VALUES (1, 'S1', NULL, 's1'), (2, 'S2', '', 's2');"
      "INSERT INTO tags(id, name, name_key) VALUES (1, 'a', 'a'), (2, 'b', 'b'), (3, 'c', 'c')");
  for (int i = 0; i < 120; ++i) {
    BookSpec spec{.title = fmt::format("T{}", i)};
    spec.kind = rng() % 4 == 0 ? "comic" : "book";
    if (rng() % 5 == 0) spec.trashed_at = "2024-05-05T00:00:00.000Z";
    spec.favourite = rng() % 6 == 0;
    if (rng() % 7 == 0) spec.match_key = fmt::format("m{}", rng() % 3);
    const std::int64_t book = db.add_book(spec);
    if (rng() % 5 != 0) db.add_author(book, people[rng() % 5]);
    if (rng() % 6 == 0) db.add_author(book, people[rng() % 5], 0, "translator");
    if (rng() % 3 == 0) {
      db.exec(fmt::format("INSERT INTO book_series(book_id, series_id, idx, position) VALUES ({}, {}, 1, 0)", book,
                          rng() % 2 + 1));
    }
    for (const char* tag : tags) {
      if (rng() % 3 == 0)
        db.exec(
            fmt::format("INSERT INTO book_tags(book_id, tag_id) SELECT {}, id FROM tags WHERE name = '{}'", book, tag));
    }
    for (int l = 0; l < 3; ++l) {
      if (rng() % 3 == 0) {
        db.exec(fmt::format("INSERT INTO book_languages(book_id, code, position) VALUES ({}, '{}', {})", book, langs[l],
                            l));
      }
    }
    for (std::uint64_t f = rng() % 3; f > 0; --f) {
      const std::int64_t file = db.add_file(book, formats[rng() % 3]);
      if (static_cast<int>(rng() % 100) < cover_files_percent) {
        db.exec(fmt::format("UPDATE files SET has_cover = 1 WHERE id = {}", file));
      }
    }
    for (std::uint64_t n = rng() % 3; n > 0; --n) {
      db.exec(fmt::format("INSERT OR IGNORE INTO identifiers(book_id, type, value) VALUES ({}, 'isbn', '{}')", book,
                          rng() % 40));
    }
    const std::uint64_t d = rng() % 3;
    if (d > 0) db.exec(fmt::format("UPDATE books SET description = '{}' WHERE id = {}", d == 1 ? "" : "x", book));
    if (rng() % 4 == 0) db.exec(fmt::format("UPDATE books SET cover = 'c' WHERE id = {}", book));
    if (rng() % 2 == 0) {
      db.exec(fmt::format("INSERT INTO reading_state(book_id, status, updated_at) VALUES ({}, '{}', 'x')", book,
                          statuses[rng() % 4]));
    }
  }
}

std::string facets_text(QueryDb& db, BookKind kind) {
  QueryContext context(db.db);
  auto facets = books_facets_build(context, kAllSections, kind);
  EXPECT_TRUE(facets) << facets.error().display();
  return facets ? book_facets_to_json(*facets).dump() : std::string();
}

TEST(FacetsLiveTest, UsableOnlyWithEveryIndex) {
  QueryDb db;
  {
    QueryContext context(db.db);
    EXPECT_EQ(detail::live_counting_usable(context).value(), true);
  }
  db.exec("DROP INDEX books_no_series_kind; CREATE INDEX books_no_series_kind ON books(kind, id) WHERE 0");
  QueryContext context(db.db);
  EXPECT_EQ(detail::live_counting_usable(context).value(), false);
}

// The subtraction counts equal the joined counts the fallback runs once one
// of the per-kind indexes is gone, for both spaces and both cover strategies.
TEST(FacetsLiveTest, SameFacetsAsJoinedCounts) {
  struct Case {
    const char* name;
    std::uint64_t seed;
    int cover_files_percent;
  };
  const std::vector<Case> cases = {
      {"few files with covers", 1, 5}, {"most files with covers", 2, 90}, {"no file with a cover", 3, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QueryDb db;
    fill_library(db, c.seed, c.cover_files_percent);
    const std::string book_fast = facets_text(db, BookKind::book);
    const std::string comic_fast = facets_text(db, BookKind::comic);
    db.exec("DROP INDEX books_trashed_kind");
    EXPECT_EQ(facets_text(db, BookKind::book), book_fast);
    EXPECT_EQ(facets_text(db, BookKind::comic), comic_fast);
    EXPECT_NE(book_fast.find("\"authors\":[{"), std::string::npos);  // the library is not trivially empty
  }
}

TEST(FacetsLiveTest, EmptyLibraryGivesZeroes) {
  QueryDb db;
  QueryContext context(db.db);
  auto missing = detail::live_missing_counts(context, BookKind::book, 0);
  ASSERT_TRUE(missing) << missing.error().display();
  EXPECT_EQ(missing->no_cover + missing->no_description + missing->no_series + missing->with_isbn +
                missing->with_author + missing->with_language,
            0);
  auto authors = detail::live_list_read(context, detail::LiveList::authors, BookKind::book);
  ASSERT_TRUE(authors);
  EXPECT_TRUE(authors->empty());
}

}  // namespace
}  // namespace tarno::query
