#include "query/query.h"

#include <string>

#include <gtest/gtest.h>

namespace tarno::query {
using namespace ::tarno::book;
using namespace ::tarno::store;
using namespace ::tarno::records;
}  // namespace tarno::query

namespace tarno::query {
namespace {

Filter nested_not(int levels, Filter inner) {
  for (int i = 0; i < levels; ++i) inner = Filter{filter::Not{std::move(inner)}};
  return inner;
}

TEST(BookQueryJson, ReadsAndWritesTheCompactForm) {
  struct Case {
    std::string name;
    std::string input;
    std::string written;
  };
  const std::vector<Case> cases = {
      {"empty object is the default", "{}",
       R"({"kind":"book","trash":false,"filters":[],"sort":"title","reverse":false})"},
      {"null search is none", R"({"search":null})",
       R"({"kind":"book","trash":false,"filters":[],"sort":"title","reverse":false})"},
      {"empty search kept", R"({"search":""})",
       R"({"kind":"book","trash":false,"filters":[],"search":"","sort":"title","reverse":false})"},
      {"unknown key skipped", " {\"sort\":\"rating\",\"extra\":[1,{\"a\":2}]} \n",
       R"({"kind":"book","trash":false,"filters":[],"sort":"rating","reverse":false})"},
      {"value before kind", R"({"filters":[{"value":5,"kind":"author"}]})",
       R"({"kind":"book","trash":false,"filters":[{"kind":"author","value":5}],"sort":"title","reverse":false})"},
      {"unit filters", R"({"filters":[{"kind":"favourite"},{"kind":"duplicates","value":null}]})",
       R"({"kind":"book","trash":false,"filters":[{"kind":"favourite"},{"kind":"duplicates"}],"sort":"title","reverse":false})"},
      {"min rating zero and negative id", R"({"filters":[{"kind":"min_rating","value":0},{"kind":"tag","value":-3}]})",
       R"({"kind":"book","trash":false,"filters":[{"kind":"min_rating","value":0},{"kind":"tag","value":-3}],"sort":"title","reverse":false})"},
      {"unknown key in filter skipped", R"({"filters":[{"kind":"status","x":[[[]]],"value":"set_aside"}]})",
       R"({"kind":"book","trash":false,"filters":[{"kind":"status","value":"set_aside"}],"sort":"title","reverse":false})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto query = book_query_parse(c.input);
    ASSERT_TRUE(query.has_value()) << query.error().message;
    EXPECT_EQ(book_query_serialize(*query), c.written);
  }
}

TEST(BookQueryJson, EveryShapeReadsBackEqual) {
  BookQuery query;
  query.kind = BookKind::comic;
  query.trash = true;
  query.search = std::string("quote \" back \\ ctl \x01\t\n é 書");
  query.sort = BookSort::last_read;
  query.reverse = true;
  query.filters = {
      Filter{filter::Author{-3}},
      Filter{filter::Series{9}},
      Filter{filter::Collection{INT64_MAX}},
      Filter{filter::Format{"EPUB \"x\""}},
      Filter{filter::Language{"pt-BR"}},
      Filter{filter::Status{ReadingStatus::finished}},
      Filter{filter::Missing{MissingPart::isbn}},
      Filter{filter::MinRating{255}},
      Filter{filter::Text{"\x1f"}},
      Filter{filter::Any{
          {Filter{filter::Favourite{}}, nested_not(3, Filter{filter::Duplicates{}}), Filter{filter::Any{}}}}},
  };
  const std::string text = book_query_serialize(query);
  EXPECT_NE(text.find(R"(\u0001\t\n)"), std::string::npos) << text;
  EXPECT_NE(text.find(R"(\u001f)"), std::string::npos) << text;
  auto back = book_query_parse(text);
  ASSERT_TRUE(back.has_value()) << back.error().message;
  EXPECT_EQ(*back, query);
}

TEST(BookQueryJson, RefusesBadInput) {
  struct Case {
    std::string name;
    std::string input;
    std::string reason;  // a part of the error text
  };
  const std::vector<Case> cases = {
      {"not json", "{", ""},
      {"empty text", "", ""},
      {"trailing text", "{} x", ""},
      {"array at top", "[]", "struct BookQuery"},
      {"key twice", R"({"kind":"book","kind":"comic"})", "duplicate field `kind`"},
      {"capital word", R"({"sort":"Title"})", "unknown variant `Title`"},
      {"null trash", R"({"trash":null})", "invalid type"},
      {"favourite with value", R"({"filters":[{"kind":"favourite","value":true}]})", "invalid type"},
      {"author without value", R"({"filters":[{"kind":"author"}]})", "missing field `value`"},
      {"filter without kind", R"({"filters":[{"value":1}]})", "missing field `kind`"},
      {"rating is not a word", R"({"filters":[{"kind":"rating","value":5}]})", "unknown variant `rating`"},
      {"min rating 256", R"({"filters":[{"kind":"min_rating","value":256}]})", "u8"},
      {"min rating -1", R"({"filters":[{"kind":"min_rating","value":-1}]})", "u8"},
      {"min rating fraction", R"({"filters":[{"kind":"min_rating","value":5.5}]})", "invalid type"},
      {"id too large", R"({"filters":[{"kind":"author","value":9223372036854775808}]})", "i64"},
      {"id with exponent", R"({"filters":[{"kind":"author","value":1e2}]})", "invalid type"},
      {"value twice", R"({"filters":[{"kind":"tag","value":1,"value":2}]})", "duplicate field `value`"},
      {"not with a list", R"({"filters":[{"kind":"not","value":[]}]})", "adjacently tagged enum Filter"},
      {"filters not a list", R"({"filters":{}})", "invalid type"},
      {"invalid utf-8", "{\"search\":\"\xff\"}", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto query = book_query_parse(c.input);
    ASSERT_FALSE(query.has_value());
    EXPECT_EQ(query.error().code, "query.parse");
    EXPECT_NE(query.error().message.find(c.reason), std::string::npos) << query.error().message;
  }
}

TEST(BookQueryJson, NestingLimitCountsOnlyWhatIsRead) {
  auto nested_any = [](int levels) {
    // Query object (1) + filters array (2), then one object and one array per any.
    std::string text = R"({"filters":)";
    std::string close;
    for (int i = 0; i < levels; ++i) {
      text += R"([{"kind":"any","value":)";
      close = "}]" + close;
    }
    return text + "[]" + close + "}";
  };
  // levels: 1 (query) + 2 per any + 1 for the innermost empty list.
  EXPECT_TRUE(book_query_parse(nested_any(62)).has_value());   // 126 levels read
  EXPECT_FALSE(book_query_parse(nested_any(63)).has_value());  // 128 levels
  const std::string deep_skipped = R"({"extra":)" + std::string(500, '[') + std::string(500, ']') + "}";
  EXPECT_TRUE(book_query_parse(deep_skipped).has_value());
}

TEST(SmartQueryPrepare, NormalisesAndChecksLimits) {
  auto with = [](std::vector<Filter> filters, std::optional<std::string> search = std::nullopt) {
    BookQuery q;
    q.filters = std::move(filters);
    q.search = std::move(search);
    return q;
  };
  std::vector<Filter> children_255(255, Filter{filter::Favourite{}});
  std::vector<Filter> children_256(256, Filter{filter::Favourite{}});
  const Filter author{filter::Author{1}};
  struct Case {
    std::string name;
    BookQuery query;
    std::string error;  // empty: passes
  };
  const std::vector<Case> cases = {
      {"blank search only", with({}, "   "), "smart collection needs at least one rule"},
      {"search 500 bytes", with({}, "  " + std::string(500, 'a') + " "), ""},
      {"search 501 bytes", with({}, std::string(501, 'a')), "search text too long"},
      {"300 two-byte letters",
       with({author},
            [] {
              std::string s;
              for (int i = 0; i < 300; ++i) s += "é";
              return s;
            }()),
       "search text too long"},
      {"seven nots", with({nested_not(7, author)}), ""},
      {"eight nots", with({nested_not(8, author)}), "smart collection query too deep"},
      {"any of 255", with({Filter{filter::Any{children_255}}}), ""},
      {"any of 256", with({Filter{filter::Any{children_256}}}), "too many smart collection rules"},
      {"collection under not", with({nested_not(1, Filter{filter::Collection{4}})}),
       "smart collection cannot reference another collection"},
      {"collection inside any", with({Filter{filter::Any{{author, Filter{filter::Collection{4}}}}}}),
       "smart collection cannot reference another collection"},
      {"empty any", with({author, Filter{filter::Any{}}}), "empty any rule"},
      {"long text filter", with({Filter{filter::Text{std::string(501, 'x')}}}), "search text too long"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto prepared = smart_query_prepare(c.query);
    if (c.error.empty()) {
      EXPECT_TRUE(prepared.has_value()) << prepared.error().display();
    } else {
      ASSERT_FALSE(prepared.has_value());
      EXPECT_EQ(prepared.error().display(), "library.invalid: " + c.error);
    }
  }
}

TEST(SmartQueryPrepare, KeepsOrderAndKindAndClearsTrash) {
  BookQuery q;
  q.kind = BookKind::comic;
  q.trash = true;
  q.sort = BookSort::added;
  q.reverse = true;
  q.search = "\u00a0  ";
  q.filters = {Filter{filter::Tag{2}}};
  auto prepared = smart_query_prepare(q);
  ASSERT_TRUE(prepared.has_value());
  EXPECT_FALSE(prepared->trash);
  EXPECT_FALSE(prepared->search.has_value());
  EXPECT_EQ(prepared->kind, BookKind::comic);
  EXPECT_EQ(prepared->sort, BookSort::added);
  EXPECT_TRUE(prepared->reverse);
  EXPECT_TRUE(q.trash);  // the given query is untouched
}

}  // namespace
}  // namespace tarno::query
