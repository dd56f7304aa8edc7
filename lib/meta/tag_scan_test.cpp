#include "meta/tag_scan.h"

#include <gtest/gtest.h>

namespace tarno::meta {
namespace {

TEST(TagFindStart, MatchesLocalNamesOutsideCommentsAndQuotes) {
  struct Case {
    std::string name, text, wanted;
    std::optional<TagStart> found;
  };
  const Case cases[] = {
      {"prefixed, other case", "<x/><dc:Title id=\"t\">A</dc:Title>", "title", TagStart{4, "dc:"}},
      {"plain", "<title>", "title", TagStart{0, ""}},
      {"longer names differ", "<subtitle/><dc:titles/>", "title", std::nullopt},
      {"'>' in a quoted value", "<meta content=\"a>b <title>\" name=\"x\"/><title/>", "title", TagStart{38, ""}},
      {"inside a comment", "<!-- <metadata> --><metadata>", "metadata", TagStart{19, ""}},
      {"inside CDATA", "<![CDATA[<metadata>]]>", "metadata", std::nullopt},
      {"after an end tag", "</metadata><metadata>", "metadata", TagStart{11, ""}},
      {"unterminated comment hides the rest", "<!-- <metadata>", "metadata", std::nullopt},
      {"unclosed tag ends the scan", "<a href=\"x><metadata>", "metadata", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(tag_find_start(c.text, c.wanted), c.found);
  }
}

TEST(TagFindEnd, FindsOnlyEndTags) {
  EXPECT_EQ(tag_find_end("<metadata><x/></opf:Metadata>", "metadata"), 14u);
  EXPECT_EQ(tag_find_end("<metadata/><!-- </metadata> -->", "metadata"), std::nullopt);
}

TEST(TagAttrValue, ReadsQuotedValuesRaw) {
  struct Case {
    std::string name, tag, attr;
    std::optional<std::string> value;
  };
  const Case cases[] = {
      {"single quotes, name case", "<item id='x'/>", "ID", "x"},
      {"unquoted never matches", "<item id=x>", "id", std::nullopt},
      {"entity stays", "<a title=\"a&amp;b\">", "title", "a&amp;b"},
      {"after a valueless attribute", "<a hidden id=\"y\">", "id", "y"},
      {"spaces around =", "<a id = \"z\" >", "id", "z"},
      {"missing", "<a x=\"1\"/>", "id", std::nullopt},
      {"no closing quote", "<a id=\"x>", "id", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = tag_attr_value(c.tag, c.attr);
    EXPECT_EQ(got ? std::optional<std::string>(*got) : std::nullopt, c.value);
  }
}

TEST(TagLocalName, CutsAfterTheLastColon) {
  EXPECT_EQ(tag_local_name("<a:b:Meta x=\"1\">"), "Meta");
  EXPECT_EQ(tag_local_name("</meta>"), std::nullopt);
  EXPECT_EQ(tag_local_name("<!-- x -->"), std::nullopt);
  EXPECT_EQ(tag_local_name("<dc:>"), std::nullopt);
}

TEST(ElementExtent, FollowsNestingAndStopsAtTheEnd) {
  struct Case {
    std::string text;
    std::size_t start_len;
    std::string element, rest;
  };
  const Case cases[] = {
      {"<a><a></a>text</a>rest", 3, "<a><a></a>text</a>", "rest"},
      {"<a/>rest", 4, "<a/>", "rest"},
      {"<a>never closed", 3, "<a>", "never closed"},
      {"<a><!-- </a> --></x:a >rest", 3, "<a><!-- </a> --></x:a >", "rest"},
      {"<a><a/></a>r", 3, "<a><a/></a>", "r"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto [element, rest] = element_extent(c.text, c.start_len, "a");
    EXPECT_EQ(element, c.element);
    EXPECT_EQ(rest, c.rest);
  }
}

TEST(MarkupSkipSpecial, StepsOverSpecialConstructs) {
  struct Case {
    std::string text;
    std::optional<std::size_t> end;
  };
  const Case cases[] = {
      {"<!-- x -->y", 10},         {"<![CDATA[<a>]]>y", 15}, {"<?pi x?>y", 8},
      {"<!DOCTYPE x \">\">y", 16}, {"<a>", std::nullopt},    {"<!-- open", 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(markup_skip_special(c.text, 0), c.end);
  }
}

}  // namespace
}  // namespace tarno::meta
