#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "meta/comicinfo.h"

namespace tarno::meta {
namespace {

std::optional<ComicInfoFields> read(const std::string& inner, const std::string& root = "ComicInfo") {
  return comicinfo_read("<?xml version=\"1.0\"?><" + root + ">" + inner + "</" + root + ">");
}

TEST(ComicInfo, AcceptsOnlyComicInfoDocuments) {
  EXPECT_TRUE(read("", "comicinfo"));
  EXPECT_FALSE(read("", "ComicBook"));
  EXPECT_FALSE(comicinfo_read("<ComicInfo><Title>open"));
  EXPECT_FALSE(comicinfo_read(""));
  EXPECT_FALSE(comicinfo_read("\x89PNG\r\n\x1A\n binary"));
  const auto second = read("<Title> </Title><Title>Second</Title>");
  ASSERT_TRUE(second);
  EXPECT_FALSE(second->meta.title);  // a later element of the same name is never read
}

TEST(ComicInfo, ReadsPublishedDates) {
  struct Case {
    const char* name;
    std::string inner;
    std::optional<std::string> want;
  };
  const std::vector<Case> cases = {
      {"year and month", "<Year>2019</Year><Month> 7 </Month>", "2019-07"},
      {"plus sign", "<Year>+2019</Year>", "2019"},
      {"minus sign", "<Year>-2019</Year>", std::nullopt},
      {"too early", "<Year>0999</Year>", std::nullopt},
      {"too late", "<Year>3000</Year>", std::nullopt},
      {"month 13", "<Year>2019</Year><Month>13</Month>", "2019"},
      {"day unchecked against month", "<Year>2019</Year><Month>2</Month><Day>31</Day>", "2019-02-31"},
      {"overflow", "<Year>99999999999</Year>", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto f = read(c.inner);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->meta.published, c.want);
  }
}

TEST(ComicInfo, ReadsPeopleTagsSeriesAndFlags) {
  const auto f = read(
      "<Title>Issue One</Title><Summary>&lt;p&gt;Hello&lt;/p&gt;</Summary><Series>Saga</Series><Number>1,5</Number>"
      "<Writer>Smith, John; Jane Doe; Jane Doe</Writer><Penciller>Jane Doe</Penciller>"
      "<Editor>van Dalen, K. P.</Editor><Translator>Ann, Bob, Carl</Translator>"
      "<Genre>Action, action; Drama</Genre><Tags>drama, Noir</Tags><LanguageISO>en;en,fr</LanguageISO>"
      "<Manga>YESANDRIGHTTOLEFT</Manga>"
      "<Pages><Page Image=\"x\" Type=\"FrontCover\"/><Page Image=\"1\"/><Page Image=\" 2 \" type=\"frontcover\"/>"
      "<Page Image=\"0\" Type=\"FrontCover\"/></Pages>");
  ASSERT_TRUE(f);
  const ExtractedMeta& m = f->meta;
  EXPECT_EQ(m.title, "Issue One");
  EXPECT_EQ(m.description, "Hello");
  ASSERT_EQ(m.series.size(), 1u);
  EXPECT_EQ(m.series[0].index, 1.5);
  std::vector<std::pair<std::string, ContributorRole>> people;
  for (const Contributor& c : m.authors) people.emplace_back(c.name, c.role);
  const std::vector<std::pair<std::string, ContributorRole>> want = {
      {"John Smith", ContributorRole::author},    {"Jane Doe", ContributorRole::author},
      {"Jane Doe", ContributorRole::illustrator}, {"K. P. van Dalen", ContributorRole::editor},
      {"Ann", ContributorRole::translator},       {"Bob", ContributorRole::translator},
      {"Carl", ContributorRole::translator}};
  EXPECT_EQ(people, want);
  EXPECT_EQ(m.tags, (std::vector<std::string>{"Action", "Drama", "Noir"}));
  EXPECT_EQ(m.languages.size(), 2u);
  EXPECT_TRUE(f->manga);
  EXPECT_EQ(f->front_cover, 2u);

  struct Case {
    const char* name;
    std::string inner;
    std::optional<double> index;
    bool has_series;
    bool manga;
  };
  const std::vector<Case> cases = {
      {"volume when number is not a number", "<Series>S</Series><Number>x</Number><Volume>3</Volume>", 3.0, true,
       false},
      {"number without series", "<Number>2</Number><Manga>yes</Manga>", std::nullopt, false, true},
      {"left to right is no manga", "<Series>S</Series><Manga>YesAndLeftToRight</Manga>", std::nullopt, true, false},
      {"no manga element", "<Series>S</Series>", std::nullopt, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto g = read(c.inner);
    ASSERT_TRUE(g);
    EXPECT_EQ(!g->meta.series.empty(), c.has_series);
    if (!g->meta.series.empty()) {
      EXPECT_EQ(g->meta.series[0].index, c.index);
    }
    EXPECT_EQ(g->manga, c.manga);
  }
}

}  // namespace
}  // namespace tarno::meta
