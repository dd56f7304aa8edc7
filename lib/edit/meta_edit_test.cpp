#include "edit/meta_edit.h"

#include <cmath>
#include <functional>
#include <limits>

#include <gtest/gtest.h>

namespace tarno::edit {
using namespace ::tarno::book;
using namespace ::tarno::store;
using namespace ::tarno::records;
}  // namespace tarno::edit

namespace tarno::edit {
namespace {

BookMeta base_meta() {
  BookMeta meta;
  meta.title = "Title";
  return meta;
}

TEST(BookEditCheck, RefusesBadValues) {
  struct Case {
    const char* name;
    std::function<void(MetaEdit&)> set;
    const char* error;  // nullptr: accepted
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const Case cases[] = {
      {"spaces title", [](MetaEdit& e) { e.title = "   "; }, "empty title"},
      {"title ok", [](MetaEdit& e) { e.title = " T "; }, nullptr},
      {"rating 0", [](MetaEdit& e) { e.rating = std::optional<int>(0); }, "rating out of range"},
      {"rating 11", [](MetaEdit& e) { e.rating = std::optional<int>(11); }, "rating out of range"},
      {"rating clear", [](MetaEdit& e) { e.rating = std::optional<int>(); }, nullptr},
      {"renumber too big", [](MetaEdit& e) { e.renumber_from = 1000000.5; }, "series index out of range"},
      {"renumber negative", [](MetaEdit& e) { e.renumber_from = -1; }, "series index out of range"},
      {"series nan",
       [nan](MetaEdit& e) {
         e.series = std::vector<SeriesRef>{{"S", nan}};
       },
       "series index out of range"},
      {"series inf",
       [inf](MetaEdit& e) {
         e.series = std::vector<SeriesRef>{{"S", inf}};
       },
       "series index out of range"},
      {"series max",
       [](MetaEdit& e) {
         e.series = std::vector<SeriesRef>{{"S", 1000000.0}};
       },
       nullptr},
      {"series no index",
       [](MetaEdit& e) {
         e.series = std::vector<SeriesRef>{{"S", std::nullopt}};
       },
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MetaEdit edit;
    c.set(edit);
    auto r = book_edit_check(edit);
    if (!c.error) {
      EXPECT_TRUE(r.has_value());
      continue;
    }
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().code(), "library.invalid");
    EXPECT_EQ(r.error().detail, c.error);
  }
}

TEST(MetaEditApply, CleansAndApplies) {
  struct Case {
    const char* name;
    std::function<void(BookMeta&)> start;
    std::function<void(MetaEdit&)> set;
    std::function<void(const BookMeta&)> check;
  };
  const Case cases[] = {
      {"title trimmed", [](BookMeta&) {}, [](MetaEdit& e) { e.title = "  New  "; },
       [](const BookMeta& m) { EXPECT_EQ(m.title, "New"); }},
      {"subtitle spaces clears", [](BookMeta& m) { m.subtitle = "Old"; },
       [](MetaEdit& e) { e.subtitle = std::optional<std::string>("   "); },
       [](const BookMeta& m) { EXPECT_FALSE(m.subtitle.has_value()); }},
      {"people dedup by key and role", [](BookMeta&) {},
       [](MetaEdit& e) {
         e.authors = std::vector<Contributor>{
             {"Ann Lee", "author", {}}, {"ANN LEE", "author", {}}, {"Ann Lee", "translator", {}}, {"  ", "author", {}}};
       },
       [](const BookMeta& m) {
         ASSERT_EQ(m.people.size(), 2u);
         EXPECT_EQ(m.people[1].role, "translator");
       }},
      {"tags remove by key",
       [](BookMeta& m) {
         m.tags = {"Fantasy", "fantasy x", "sf"};
       },
       [](MetaEdit& e) { e.tags_remove = {"FANTASY "}; },
       [](const BookMeta& m) {
         EXPECT_EQ(m.tags, (std::vector<std::string>{"fantasy x", "sf"}));
       }},
      {"tags add sorted by key", [](BookMeta&) {},
       [](MetaEdit& e) {
         e.tags_add = {"b", "A", " a "};
       },
       [](const BookMeta& m) {
         EXPECT_EQ(m.tags, (std::vector<std::string>{"A", "b"}));
       }},
      {"main language first",
       [](BookMeta& m) {
         m.languages = {"fr", "en"};
       },
       [](MetaEdit& e) { e.language = "EN"; },
       [](const BookMeta& m) {
         EXPECT_EQ(m.languages, (std::vector<std::string>{"EN", "fr"}));
       }},
      {"empty main language drops first",
       [](BookMeta& m) {
         m.languages = {"fr", "en"};
       },
       [](MetaEdit& e) { e.language = ""; },
       [](const BookMeta& m) { EXPECT_EQ(m.languages, (std::vector<std::string>{"en"})); }},
      {"languages dedup lower", [](BookMeta&) {},
       [](MetaEdit& e) {
         e.languages = std::vector<std::string>{"en", " EN ", "", "de"};
       },
       [](const BookMeta& m) {
         EXPECT_EQ(m.languages, (std::vector<std::string>{"en", "de"}));
       }},
      {"identifiers cleaned", [](BookMeta&) {},
       [](MetaEdit& e) {
         e.identifiers = std::vector<Identifier>{{"ISBN", " 123 "}, {"asin", ""}, {"isbn", "123"}};
       },
       [](const BookMeta& m) {
         ASSERT_EQ(m.identifiers.size(), 1u);
         EXPECT_EQ(m.identifiers[0].type, "isbn");
         EXPECT_EQ(m.identifiers[0].value, "123");
       }},
      {"identifier add already there",
       [](BookMeta& m) {
         m.identifiers = {{"isbn", "1"}};
       },
       [](MetaEdit& e) {
         e.identifiers_add = {{"isbn", "1"}};
       },
       [](const BookMeta& m) { EXPECT_EQ(m.identifiers.size(), 1u); }},
      {"original spaces title", [](BookMeta&) {},
       [](MetaEdit& e) {
         e.original = std::optional<Original>(Original{"  ", "de"});
       },
       [](const BookMeta& m) { EXPECT_FALSE(m.original.has_value()); }},
      {"rating cleared", [](BookMeta& m) { m.rating = 5; }, [](MetaEdit& e) { e.rating = std::optional<int>(); },
       [](const BookMeta& m) { EXPECT_FALSE(m.rating.has_value()); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BookMeta meta = base_meta();
    c.start(meta);
    MetaEdit edit;
    c.set(edit);
    meta_edit_apply(edit, meta, 0);
    c.check(meta);
  }
}

TEST(MetaEditApply, RenumbersFirstSeriesByPosition) {
  MetaEdit edit;
  edit.renumber_from = 1;
  for (std::uint64_t position = 0; position < 3; ++position) {
    SCOPED_TRACE(position);
    BookMeta meta = base_meta();
    meta.series = {{"S", 9.0}, {"T", 4.0}};
    meta_edit_apply(edit, meta, position);
    EXPECT_EQ(meta.series[0].index, 1.0 + static_cast<double>(position));
    EXPECT_EQ(meta.series[1].index, 4.0);
  }
  BookMeta none = base_meta();
  meta_edit_apply(edit, none, 2);
  EXPECT_TRUE(none.series.empty());
}

}  // namespace
}  // namespace tarno::edit
