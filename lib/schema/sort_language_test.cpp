#include "schema/sort_language.h"

#include <gtest/gtest.h>

#include "records/book_record_test_support.h"
#include "store/library_settings.h"

namespace tarno::schema {
using namespace ::tarno::store;
using namespace ::tarno::records;
using namespace ::tarno::opening;
}  // namespace tarno::schema

namespace tarno::schema {
namespace {

using testing::LibraryFixture;

std::string titles_in_key_order(LibraryFixture& fx) {
  return fx.text("SELECT group_concat(title, ',') FROM (SELECT title FROM books ORDER BY title_key, id)").value_or("");
}

// Changing the sort language rebuilds the keys only when the order changes;
// a rebuild that fails part-way leaves the keys, the stored language and
// the key functions of the connection as they were.
TEST(SortLanguageSet, RebuildsOnlyWhenTheOrderChangesAndAllOrNothing) {
  LibraryFixture fx;
  ASSERT_TRUE(fx.ok());
  fx.add_book("Zebra");
  fx.add_book("\xC3\x84hre");  // "Ähre": with the A's in English, after Z in Swedish
  ASSERT_TRUE(sort_language_set(fx.library(), "en"));
  fx.exec("UPDATE books SET title_key = tb_sort_key(title)");
  const std::string english = "\xC3\x84hre,Zebra";
  const std::string swedish = "Zebra,\xC3\x84hre";
  struct Case {
    const char* name;
    const char* language;
    bool refuse_rebuild;
    std::optional<bool> rebuilt;  // none: the call fails
    std::string order;
    std::string stored;
  };
  const Case cases[] = {
      {"same language", "en", false, false, english, "en"},
      {"rebuild fails part-way", "sv", true, std::nullopt, english, "en"},
      {"rebuild", "sv", false, true, swedish, "sv"},
      {"same language written otherwise", " sv ", false, false, swedish, "sv"},
      {"back again", "en_US", false, true, english, "en-US"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.refuse_rebuild) {
      fx.exec(
          "CREATE TRIGGER refuse BEFORE UPDATE OF title_key ON books WHEN new.title = 'Zebra' "
          "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    }
    auto set = sort_language_set(fx.library(), c.language);
    if (c.refuse_rebuild) fx.exec("DROP TRIGGER refuse");
    ASSERT_EQ(set.has_value(), c.rebuilt.has_value()) << (set ? "" : set.error().display());
    if (set) {
      EXPECT_EQ(*set, *c.rebuilt);
    }
    EXPECT_EQ(sqlite3_get_autocommit(fx.db().get()), 1);
    EXPECT_EQ(titles_in_key_order(fx), c.order);
    EXPECT_EQ(library_setting_read(fx.db(), "sort_language").value().value_or(""), c.stored);
    // The connection's key function follows the language in force.
    EXPECT_EQ(fx.scalar("SELECT tb_sort_key('\xC3\x84nne') < tb_sort_key('Zebra')"), c.stored == "sv" ? 0 : 1);
  }
  library_set_read_only(fx.library(), "testing");
  auto refused = sort_language_set(fx.library(), "de");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code(), "library.read_only");
}

}  // namespace
}  // namespace tarno::schema
