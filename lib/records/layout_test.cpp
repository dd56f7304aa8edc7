#include "records/layout.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "records/book_record_test_support.h"

namespace tarno::records {
using namespace ::tarno::book;
using namespace ::tarno::store;
using namespace ::tarno::opening;
}  // namespace tarno::records

namespace tarno::records {
namespace {

TEST(BookFileStem, FoldersAndStems) {
  const FallbackNames fallbacks{"Unknown Author", "Untitled"};
  struct Case {
    const char* name;
    BookPlaceSource source;
    bool with_fallbacks;
    std::optional<BookPlace> expected;
  };
  const double inf = std::numeric_limits<double>::infinity();
  const Case cases[] = {
      {"author natural order",
       {"The Hobbit", "Tolkien, J. R. R.", std::nullopt, BookKind::book},
       false,
       BookPlace{{"J. R. R. Tolkien"}, "The Hobbit"}},
      {"series number",
       {"The Hobbit", "Tolkien, J. R. R.", SeriesRef{"Middle-earth", 2.0}, BookKind::book},
       false,
       BookPlace{{"J. R. R. Tolkien", "Middle-earth"}, "2 \u2014 The Hobbit"}},
      {"fractional number",
       {"The Hobbit", "Tolkien", SeriesRef{"M", 2.5}, BookKind::book},
       false,
       BookPlace{{"Tolkien", "M"}, "2.5 \u2014 The Hobbit"}},
      {"infinite number",
       {"The Hobbit", "Tolkien", SeriesRef{"M", inf}, BookKind::book},
       false,
       BookPlace{{"Tolkien", "M"}, "The Hobbit"}},
      {"no number",
       {"The Hobbit", "Tolkien", SeriesRef{"M", std::nullopt}, BookKind::book},
       false,
       BookPlace{{"Tolkien", "M"}, "The Hobbit"}},
      {"comic in series",
       {"Vol", "Author", SeriesRef{"Saga", 1.0}, BookKind::comic},
       false,
       BookPlace{{"Comics", "Saga"}, "1 \u2014 Vol"}},
      {"comic alone", {"Vol", std::nullopt, std::nullopt, BookKind::comic}, false, BookPlace{{"Comics"}, "Vol"}},
      {"comic by author", {"Vol", "Ann", std::nullopt, BookKind::comic}, false, BookPlace{{"Comics", "Ann"}, "Vol"}},
      {"no author no fallbacks", {"T", std::nullopt, std::nullopt, BookKind::book}, false, std::nullopt},
      {"no author with fallbacks",
       {"T", std::nullopt, std::nullopt, BookKind::book},
       true,
       BookPlace{{"Unknown Author"}, "T"}},
      {"title of dots", {"...", "A", std::nullopt, BookKind::book}, true, BookPlace{{"A"}, "Untitled"}},
      {"title of dots no fallbacks", {"...", "A", std::nullopt, BookKind::book}, false, std::nullopt},
      {"hostile author", {"T", "../../..", std::nullopt, BookKind::book}, false, BookPlace{{"-..-"}, "T"}},
      {"hostile series",
       {"T", "A", SeriesRef{"/etc", std::nullopt}, BookKind::book},
       false,
       BookPlace{{"A", "-etc"}, "T"}},
      {"author of dots only uses fallback",
       {"T", "..", std::nullopt, BookKind::book},
       true,
       BookPlace{{"Unknown Author"}, "T"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<FallbackNames> f = c.with_fallbacks ? std::optional<FallbackNames>(fallbacks) : std::nullopt;
    auto place = book_file_stem(c.source, f);
    ASSERT_EQ(place.has_value(), c.expected.has_value());
    if (place) {
      EXPECT_EQ(place->folders, c.expected->folders);
      EXPECT_EQ(place->stem, c.expected->stem);
    }
  }
}

TEST(BookFileStem, HostileFallbackNamesStayInside) {
  const FallbackNames hostile{"../../outside", "/etc/passwd"};
  auto place = book_file_stem(BookPlaceSource{"", std::nullopt, std::nullopt, BookKind::book}, hostile);
  ASSERT_TRUE(place.has_value());
  EXPECT_EQ(place->folders, (std::vector<std::string>{"-..-outside"}));
  EXPECT_EQ(place->stem, "-etc-passwd");
  auto empty =
      book_file_stem(BookPlaceSource{"", std::nullopt, std::nullopt, BookKind::book}, FallbackNames{"..", ".."});
  EXPECT_FALSE(empty.has_value());
}

TEST(SeriesNumberText, ShortestForms) {
  EXPECT_EQ(series_number_text(3.0), "3");
  EXPECT_EQ(series_number_text(2.5), "2.5");
  EXPECT_EQ(series_number_text(0.1), "0.1");
  EXPECT_EQ(series_number_text(1e15), "1000000000000000");
  EXPECT_FALSE(series_number_text(std::nan("")).has_value());
}

TEST(EnqueueBookRenames, QueuesPresentFilesOnce) {
  testing::LibraryFixture fx;
  ASSERT_TRUE(fx.ok());
  const auto id = fx.add_book("B");
  const auto f1 = fx.add_file(id, "a/B.epub");
  const auto f2 = fx.add_file(id, "a/B.pdf", "pdf");
  fx.exec(fmt::format("UPDATE files SET missing = 1 WHERE id = {}", f2));
  fx.exec(
      fmt::format("INSERT INTO rename_jobs(file_id, attempts, next_try_at, created_at) VALUES ({}, 3, 'later', "
                  "'old')",
                  f1));
  ASSERT_TRUE(enqueue_book_renames(fx.db(), id).has_value());
  EXPECT_EQ(fx.scalar("SELECT count(*) FROM rename_jobs"), 1);
  EXPECT_EQ(fx.scalar("SELECT attempts FROM rename_jobs"), 3);
  EXPECT_FALSE(fx.text("SELECT next_try_at FROM rename_jobs").has_value());
  EXPECT_EQ(fx.text("SELECT created_at FROM rename_jobs"), "old");
}

}  // namespace
}  // namespace tarno::records
