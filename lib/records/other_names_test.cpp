#include "records/other_names.h"

#include <gtest/gtest.h>

#include "records/book_record_test_support.h"

namespace tarno::records {
using namespace ::tarno::store;
using namespace ::tarno::opening;
}  // namespace tarno::records

namespace tarno::records {
namespace {

using testing::LibraryFixture;

TEST(AuthorNamesAdd, CleansLimitsAndRefuses) {
  LibraryFixture fx;
  ASSERT_TRUE(fx.ok());
  fx.exec("INSERT INTO authors(id, name, name_key) VALUES (1, 'Tolstoy, Leo', 'tolstoy, leo')");
  struct Case {
    const char* name;
    std::string input;
    std::optional<std::string> language;
    std::optional<std::string> stored;  // none: nothing added
    std::optional<std::string> stored_language;
  };
  const Case cases[] = {
      {"own name in capitals", "TOLSTOY, LEO", std::nullopt, std::nullopt, std::nullopt},
      {"soft hyphen dropped", "Tol\u00ADstoi", "de", "Tolstoi", "de"},
      {"zero width dropped", "\u0422\u043E\u043B\u200B\u0441\u0442\u043E\u0439", "ru",
       "\u0422\u043E\u043B\u0441\u0442\u043E\u0439", "ru"},
      {"again", "Tolstoi", std::nullopt, std::nullopt, std::nullopt},
      {"underscore language", "Tolstoj", "en_US", "Tolstoj", std::nullopt},
      {"long language", "Tolstoy L.", std::string(36, 'a'), "Tolstoy L.", std::nullopt},
      {"tag language", "Tolstói", " pt-BR ", "Tolst\u00F3i", "pt-BR"},
      {"only invisible", "\u200B\u00AD ", std::nullopt, std::nullopt, std::nullopt},
      {"300 letters", std::string(300, 'x'), std::nullopt, std::string(200, 'x'), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<std::string_view> language;
    if (c.language) language = *c.language;
    auto added = author_names_add(fx.db(), 1, c.input, language);
    ASSERT_TRUE(added.has_value()) << added.error().display();
    ASSERT_EQ(added->has_value(), c.stored.has_value());
    if (*added) {
      EXPECT_EQ((*added)->name, *c.stored);
      EXPECT_EQ((*added)->language, c.stored_language);
    }
  }
  EXPECT_FALSE(author_names_add(fx.db(), 99, "Someone", std::nullopt).has_value());
  // The 51st other name is refused.
  fx.exec("INSERT INTO authors(id, name, name_key) VALUES (2, 'B', 'b')");
  for (int i = 0; i < 50; ++i) {
    ASSERT_TRUE(author_names_add(fx.db(), 2, fmt::format("name {}", i), std::nullopt).value().has_value());
  }
  EXPECT_FALSE(author_names_add(fx.db(), 2, "one more", std::nullopt).value().has_value());
}

TEST(NameReadsById, AuthorsSeriesAndOtherNames) {
  LibraryFixture fx;
  ASSERT_TRUE(fx.ok());
  fx.exec("INSERT INTO authors(id, name, name_key) VALUES (1, '\u00C9mile Zola', '\u00E9mile zola')");
  fx.exec("INSERT INTO series(id, name, sort, name_key) VALUES (4, 'Rougon', 'R', 'rougon')");
  ASSERT_TRUE(author_names_add(fx.db(), 1, "Zola", std::nullopt).value().has_value());
  ASSERT_TRUE(author_names_add(fx.db(), 1, "\u042D\u043C\u0438\u043B\u044C \u0417\u043E\u043B\u044F", "ru")
                  .value()
                  .has_value());
  ASSERT_TRUE(author_names_add(fx.db(), 1, "Abc", std::nullopt).value().has_value());
  auto names = author_other_names_read(fx.db(), "  E\u0301MILE ZOLA ");
  ASSERT_TRUE(names.has_value());
  ASSERT_EQ(names->size(), 3u);
  EXPECT_EQ((*names)[0].name, "Abc");
  EXPECT_EQ((*names)[1].name, "Zola");
  EXPECT_EQ((*names)[2].language, "ru");
  EXPECT_TRUE(author_other_names_read(fx.db(), "Nobody")->empty());
  auto author = author_name_read(fx.db(), 1);
  ASSERT_TRUE(author.has_value());
  EXPECT_FALSE(author->sort.has_value());
  EXPECT_EQ(author_name_read(fx.db(), 5).error().detail, "no such author");
  EXPECT_EQ(*series_name_get(fx.db(), 4), "Rougon");
  EXPECT_EQ(series_name_get(fx.db(), 5).error().detail, "no such series");
}

}  // namespace
}  // namespace tarno::records
