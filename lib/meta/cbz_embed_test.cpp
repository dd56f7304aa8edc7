#include "meta/cbz_embed.h"

#include <gtest/gtest.h>

#include "meta/embed_test_support.h"

namespace tarno::meta {
namespace {

using namespace testing;

const std::string kOldInfo = R"(<?xml version="1.0"?>
<ComicInfo xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">
  <Title>Old</Title>
  <Genre>Old genre</Genre>
  <Inker>Ink &amp; Co</Inker>
  <Colorist>Col</Colorist>
  <Web>https://example.org/?a=1&amp;b=2</Web>
  <Pages><Page Image="0" Type="FrontCover" xsi:type="x"/><Page Image="1"></Page></Pages>
  <Empty></Empty>
</ComicInfo>)";

book::BookMeta comic_meta() {
  book::BookMeta m;
  m.title = "Issue <1>";
  m.series = {{"Saga", 3.0}};
  m.description = "Sum";
  m.publisher = "Pub";
  m.published = "2020-07-xx";
  m.languages = {" en "};
  m.tags = {"action", " ", "drama"};
  m.people = {{"A One", "author", {}},
              {"B Two", "author", {}},
              {"Ill", "illustrator", {}},
              {"Ed", "editor", {}},
              {"Tr", "translator", {}}};
  return m;
}

TEST(CbzMetaEmbed, WritesComicInfoAndKeepsUnknownElements) {
  const Bytes input = zip_bytes({{"pages/", ""},
                                 {"pages/002.jpg", std::string(300, 'b'), true},
                                 {"pages/001.jpg", std::string(300, 'a'), false},
                                 {"Sub/COMICINFO.XML", "<ComicInfo><Title>sub</Title></ComicInfo>"},
                                 {"ComicInfo.xml", kOldInfo, true},
                                 {"a/b/ComicInfo.xml", "deep, neither read nor removed"}});
  auto out = cbz_meta_embed(input, comic_meta());
  ASSERT_TRUE(out.has_value()) << out.error().message;
  const auto entries = zip_entries(*out);
  std::vector<std::string> names;
  for (const auto& e : entries) names.push_back(e.name);
  EXPECT_EQ(names, (std::vector<std::string>{"pages/002.jpg", "pages/001.jpg", "a/b/ComicInfo.xml", "ComicInfo.xml"}));
  const auto original = zip_entries(input);
  EXPECT_EQ(entry_named(entries, "pages/002.jpg")->compressed, entry_named(original, "pages/002.jpg")->compressed);
  const WrittenEntry* info = entry_named(entries, "ComicInfo.xml");
  EXPECT_EQ(info->dos_date, 0x21);
  EXPECT_EQ(info->method, ZIP_CM_DEFLATE);
  EXPECT_EQ(info->data,
            "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<ComicInfo>\n"
            "  <Title>Issue &lt;1&gt;</Title>\n  <Series>Saga</Series>\n  <Number>3</Number>\n"
            "  <Summary>Sum</Summary>\n  <Publisher>Pub</Publisher>\n  <Year>2020</Year>\n  <Month>7</Month>\n"
            "  <LanguageISO>en</LanguageISO>\n  <Tags>action, drama</Tags>\n  <Writer>A One; B Two</Writer>\n"
            "  <Penciller>Ill</Penciller>\n  <Editor>Ed</Editor>\n  <Translator>Tr</Translator>\n"
            "  <Inker>Ink &amp; Co</Inker>\n  <Colorist>Col</Colorist>\n"
            "  <Web>https://example.org/?a=1&amp;b=2</Web>\n"
            "  <Pages>\n    <Page Image=\"0\" Type=\"FrontCover\" />\n    <Page Image=\"1\" />\n  </Pages>\n"
            "  <Empty />\n</ComicInfo>\n");
  const ExtractedMeta back = read_back(*out, "comic.cbz");
  EXPECT_EQ(back.title, "Issue <1>");
  ASSERT_FALSE(back.series.empty());
  EXPECT_EQ(back.series[0].index, 3.0);
}

TEST(CbzMetaEmbed, NamesTheNewEntryAfterTheChosenOne) {
  struct Case {
    std::string name;
    std::vector<ZipEntry> entries;
    std::string written;
  };
  const Case cases[] = {
      {"none: a new root entry", {{"001.png", "p"}}, "ComicInfo.xml"},
      {"one in a folder, in capitals", {{"001.png", "p"}, {"x/COMICINFO.XML", "<ComicInfo/>"}}, "x/COMICINFO.XML"},
  };
  book::BookMeta meta;
  meta.title = "T";
  meta.series = {{"", 2.5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto out = cbz_meta_embed(zip_bytes(c.entries), meta);
    ASSERT_TRUE(out.has_value()) << out.error().message;
    const auto entries = zip_entries(*out);
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries.back().name, c.written);
    EXPECT_EQ(count_of(entries.back().data, "Number"), 0u) << "an index without a series name is not written";
  }
}

TEST(CbzMetaEmbed, RefusesWhatItCannotRewrite) {
  struct Case {
    std::string name;
    Bytes input;
    EmbedErrorKind kind;
  };
  const Case cases[] = {
      {"RAR named .cbz", bytes_of(std::string("Rar!\x1A\x07\x00 rest", 12)), EmbedErrorKind::Unsupported},
      {"broken ComicInfo", zip_bytes({{"ComicInfo.xml", "<ComicInfo><Title>"}}), EmbedErrorKind::InvalidDocument},
      {"other root", zip_bytes({{"ComicInfo.xml", "<Comic/>"}}), EmbedErrorKind::InvalidDocument},
      {"undecodable ComicInfo", zip_bytes({{"ComicInfo.xml", "<ComicInfo>\xFF</ComicInfo>"}}),
       EmbedErrorKind::InvalidDocument},
      {"encrypted page", zip_bytes({{"001.png", "p", false, true}}), EmbedErrorKind::Protected},
      {"not a ZIP", bytes_of("nothing"), EmbedErrorKind::InvalidArchive},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto out = cbz_meta_embed(c.input, comic_meta());
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(out.error().kind, c.kind) << out.error().message;
  }
}

TEST(XmlElementSerialize, DropsWhatCannotBeWritten) {
  struct Case {
    std::string name, xml, out;
  };
  const Case cases[] = {
      {"prefixed element loses its prefix", "<r xmlns:x=\"urn:x\"><x:Inker>I</x:Inker></r>", "  <Inker>I</Inker>\n"},
      {"namespaced attribute dropped", "<r xmlns:x=\"urn:x\"><a x:b=\"1\" c=\"&lt;\"/></r>", "  <a c=\"&lt;\" />\n"},
      {"non-ASCII name dropped", "<r><Zeichnér>x</Zeichnér></r>", ""},
      {"mixed text dropped", "<r><a>t<b>u</b>v</a></r>", "  <a>\n    <b>u</b>\n  </a>\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto root = xml::xml_parse(c.xml);
    ASSERT_TRUE(root.has_value());
    std::string out;
    xml_element_serialize(root->children.at(0), 2, out);
    EXPECT_EQ(out, c.out);
  }
}

}  // namespace
}  // namespace tarno::meta
