#include "records/names.h"

#include <gtest/gtest.h>

#include "records/book_record_test_support.h"
#include "records/person_names.h"

namespace tarno::records {
using namespace ::tarno::book;
using namespace ::tarno::store;
using namespace ::tarno::opening;
}  // namespace tarno::records

namespace tarno::records {
namespace {

TEST(NameFold, KeysAcrossCaseFormsAndScripts) {
  struct Case {
    const char* name;
    std::string a;
    std::string b;
    bool same;
  };
  const Case cases[] = {
      {"precomposed vs capitals", "\u00C9ric", "\u00C9RIC", true},
      {"precomposed vs combining", "\u00C9ric", "E\u0301ric", true},
      {"accent matters", "\u00C9ric", "Eric", false},
      {"leading space matters", " Eric", "Eric", false},
      {"cyrillic case", "\u041B\u0435\u0432", "\u043B\u0415\u0412", true},
      {"latin vs cyrillic look-alike", "A", "\u0410", false},
      {"punctuation kept", "J.R.R. Tolkien", "J R R Tolkien", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(name_fold(c.a) == name_fold(c.b), c.same) << name_fold(c.a) << " / " << name_fold(c.b);
  }
  EXPECT_EQ(name_fold("\u039F\u0394\u039F\u03A3"), "\u03BF\u03B4\u03BF\u03C3");  // no final sigma
  EXPECT_EQ(name_fold("\u0130"), "i\u0307");
}

TEST(NameIdsNormalise, SortsDeduplicatesAndCaps) {
  EXPECT_EQ(*name_ids_normalise({5, 3, 5, 1}), (std::vector<std::int64_t>{1, 3, 5}));
  EXPECT_TRUE(name_ids_normalise(std::vector<std::int64_t>(10000, 1)).has_value());
  auto over = name_ids_normalise(std::vector<std::int64_t>(10001, 1));
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error().code(), "library.invalid");
  EXPECT_EQ(over.error().detail, "too many names");
}

TEST(NaturalPersonName, TurnsOneCommaAround) {
  struct Case {
    const char* input;
    const char* expected;
  };
  const Case cases[] = {
      {"  Tolkien ,  J. R. R.  ", "J. R. R. Tolkien"},
      {"J. R. R. Tolkien", "J. R. R. Tolkien"},
      {", Tolkien", ", Tolkien"},
      {"Tolkien,", "Tolkien,"},
      {"Smith, John, Jr.", "Smith, John, Jr."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(natural_person_name(c.input), c.expected);
  }
}

TEST(MakeMatchKey, IndependentOfOrderAndRepeats) {
  struct Case {
    const char* name;
    std::string title;
    std::vector<std::string> authors;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"basic", "The Hobbit", {"J.R.R. Tolkien"}, "the hobbit|j r r tolkien"},
      {"reversed name", "The Hobbit", {"Tolkien, J.R.R."}, "the hobbit|j r r tolkien"},
      {"repeated", "The Hobbit", {"tolkien j r r", "J. R. R. Tolkien"}, "the hobbit|j r r tolkien"},
      {"two authors sorted",
       "Good Omens",
       {"Terry Pratchett", "Neil Gaiman"},
       "good omens|gaiman neil;pratchett terry"},
      {"punctuation title", "?!", {"A"}, std::nullopt},
      {"no authors", "Title", {}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(make_match_key(c.title, c.authors), c.expected);
  }
}

TEST(NameRows, FoundOrCreatedByKey) {
  testing::LibraryFixture fx;
  ASSERT_TRUE(fx.ok());
  auto first = name_row_id(fx.db(), NameTable::authors, "\u00C9MILE ZOLA");
  ASSERT_TRUE(first.has_value());
  auto again = name_row_id(fx.db(), NameTable::authors, "  E\u0301mile Zola ");
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(*first, *again);
  EXPECT_EQ(fx.text(fmt::format("SELECT name FROM authors WHERE id = {}", *first)), "\u00C9MILE ZOLA");
  auto other = name_row_id(fx.db(), NameTable::authors, "Emile Zola");
  ASSERT_TRUE(other.has_value());
  EXPECT_NE(*other, *first);
  auto dune = name_row_id(fx.db(), NameTable::series, "  Dune ");
  ASSERT_TRUE(dune.has_value());
  EXPECT_EQ(fx.text("SELECT name FROM series"), "Dune");
}

TEST(NameReads, SeriesAndAuthorBooks) {
  testing::LibraryFixture fx;
  ASSERT_TRUE(fx.ok());
  const auto b1 = fx.add_book("One");
  const auto b2 = fx.add_book("Two");
  fx.exec("INSERT INTO series(id, name, name_key) VALUES (3, 'S3', 's3'), (7, 'S7', 's7')");
  fx.exec(
      fmt::format("INSERT INTO book_series(book_id, series_id, position) VALUES ({0}, 3, 0), ({0}, 7, 1), "
                  "({1}, 3, 0)",
                  b1, b2));
  fx.exec(fmt::format("UPDATE books SET trashed_at = '2024-01-01T00:00:00.000Z' WHERE id = {}", b2));
  auto books = series_book_ids_read(fx.db(), {3, 7});
  ASSERT_TRUE(books.has_value());
  EXPECT_EQ(*books, (std::vector<std::int64_t>{b1, b2}));
  EXPECT_TRUE(author_book_ids_read(fx.db(), {})->empty());
  auto s3 = series_name_read(fx.db(), 3);
  ASSERT_TRUE(s3.has_value());
  EXPECT_EQ(s3->name, "S3");
  EXPECT_FALSE(s3->sort.has_value());
  auto missing = series_name_read(fx.db(), 99);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().detail, "no such series");
}

}  // namespace
}  // namespace tarno::records
