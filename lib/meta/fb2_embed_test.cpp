#include "meta/fb2_embed.h"

#include <gtest/gtest.h>

#include "meta/embed_test_support.h"

namespace tarno::meta {
namespace {

using namespace testing;
using namespace std::string_literals;

// "Старое" and "Текст" in windows-1251.
const std::string kOldTitle1251 = "\xD1\xF2\xE0\xF0\xEE\xE5";
const std::string kText1251 = "\xD2\xE5\xEA\xF1\xF2";

std::string fb2_doc(const std::string& declaration, const std::string& root_attrs, const std::string& p = "",
                    const std::string& title = "Old") {
  const auto t = [&](const std::string& name) { return p + name; };
  return declaration + "<" + t("FictionBook") + root_attrs + ">\n<" + t("description") + ">\n    <" + t("title-info") +
         ">\n      <" + t("genre") + ">sf</" + t("genre") + ">\n      <" + t("author") + "><" + t("first-name") +
         ">Old</" + t("first-name") + "><" + t("last-name") + ">Author</" + t("last-name") + "></" + t("author") +
         ">\n      <" + t("book-title") + ">" + title + "</" + t("book-title") + ">\n      <" + t("keywords") +
         ">k1, k2</" + t("keywords") + ">\n      <" + t("lang") + ">ru</" + t("lang") + ">\n    </" + t("title-info") +
         ">\n    <" + t("document-info") + "><" + t("id") + ">1</" + t("id") + "></" + t("document-info") + ">\n    <" +
         t("publish-info") + "><" + t("book-name") + ">BN</" + t("book-name") + "><" + t("publisher") + ">Old Pub</" +
         t("publisher") + "><" + t("city") + ">Moscow</" + t("city") + "><" + t("year") + ">1999</" + t("year") + "><" +
         t("sequence") + " name=\"PS\"/></" + t("publish-info") + ">\n  </" + t("description") + ">\n<" + t("body") +
         "><" + t("section") + "><" + t("p") + ">" + kText1251 + "</" + t("p") + "></" + t("section") + "></" +
         t("body") + ">\n</" + t("FictionBook") + ">\n";
}

const std::string kRoot = " xmlns=\"http://www.gribuser.ru/xml/fictionbook/2.0\"";
const std::string kRootXlink = kRoot + " xmlns:xlink=\"http://www.w3.org/1999/xlink\"";
const std::string kDecl1251 = "<?xml version=\"1.0\" encoding=\"windows-1251\"?>\n";
const std::string kJpeg = "\xFF\xD8\xFF\xE0"s + std::string(40, '\x02');
const std::string kPng = "\x89PNG\r\n\x1A\n"s + std::string(40, '\x01');

EmbedCover cover_of(const std::string& bytes, std::string media_type) {
  return EmbedCover{{reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}, std::move(media_type)};
}

book::BookMeta fb2_meta() {
  book::BookMeta m;
  m.title = "New & Title";
  m.people = {{"Doe, John Paul", "author", {}},
              {"Plato", "author", {}},
              {"Ann Beth Cole", "translator", {}},
              {"Ed Itor", "editor", {}}};
  m.description = "First line\n\n  Second line  ";
  m.published = "2019-05-02";
  m.languages = {"en"};
  m.tags = {"fantasy", " "};
  m.publisher = "New Pub";
  m.identifiers = {{"ISBN", " 978-1 "}};
  m.series = {{"Saga", 2.5}, {"Plain", std::nullopt}};
  return m;
}

TEST(Fb2MetaEmbed, RewritesTheDescriptionAndRoundTrips) {
  const Bytes input = bytes_of(fb2_doc(kDecl1251, kRootXlink));
  const book::BookMeta meta = fb2_meta();
  const EmbedCover cover = cover_of(kJpeg, "image/jpeg");
  auto once = fb2_meta_embed(input, &meta, &cover);
  ASSERT_TRUE(once.has_value()) << once.error().message;
  auto twice = fb2_meta_embed(*once, &meta, &cover);
  ASSERT_TRUE(twice.has_value()) << twice.error().message;
  const std::string t = text_of(*twice);
  struct Case {
    std::string name, needle;
    std::size_t count;
  };
  const Case cases[] = {
      {"utf-8 declaration", "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<FictionBook", 1},
      {"body text now UTF-8", "<p>Текст</p>", 1},
      {"genre", "      <genre>fantasy</genre>\n      <author>", 1},
      {"last, first middle",
       "<author><first-name>John</first-name><middle-name>Paul</middle-name><last-name>Doe</last-name></author>", 1},
      {"single word is a nickname", "<author><nickname>Plato</nickname></author>", 1},
      {"three words",
       "<translator><first-name>Ann</first-name><middle-name>Beth</middle-name>"
       "<last-name>Cole</last-name></translator>",
       1},
      {"editors not written", "Itor", 0},
      {"escaped title", "<book-title>New &amp; Title</book-title>", 1},
      {"two paragraphs", "<annotation>\n        <p>First line</p>\n        <p>Second line</p>\n      </annotation>", 1},
      {"keywords kept", "<keywords>k1, k2</keywords>", 1},
      {"date", "<date>2019-05-02</date>", 1},
      {"one coverpage", "<coverpage><image xlink:href=\"#tarno-cover.jpg\"/></coverpage>", 1},
      {"new language", "<lang>en</lang>", 1},
      {"sequences", "<sequence name=\"Saga\" number=\"2.5\"/>\n      <sequence name=\"Plain\"/>\n    </title-info>", 1},
      {"document-info untouched", "<document-info><id>1</id></document-info>", 1},
      {"publish-info",
       "<publish-info>\n      <book-name>BN</book-name>\n      <publisher>New Pub</publisher>\n"
       "      <city>Moscow</city>\n      <year>2019</year>\n      <isbn>978-1</isbn>\n"
       "      <sequence name=\"PS\"/>\n    </publish-info>",
       1},
      {"one cover binary", "<binary id=\"tarno-cover.jpg\" content-type=\"image/jpeg\">/9j/4", 1},
      {"no xmlns:l added", "xmlns:l=", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(count_of(t, c.needle), c.count);
  }
  const ExtractedMeta back = read_back(*twice, "book.fb2");
  ASSERT_FALSE(back.failure.has_value());
  EXPECT_EQ(back.title, "New & Title");
  EXPECT_EQ(back.languages, std::vector<std::string>{"en"});
  ASSERT_FALSE(back.series.empty());
  EXPECT_EQ(back.series[0].name, "Saga");
  ASSERT_TRUE(back.cover.has_value());
  EXPECT_EQ(back.cover->media_type, "image/jpeg");
}

TEST(Fb2MetaEmbed, UsesTheRootPrefixAndDeclaresTheLinkPrefixForCovers) {
  const EmbedCover png = cover_of(kPng, "image/jpeg");  // the bytes decide the type
  book::BookMeta meta;
  meta.title = "T";
  struct Case {
    std::string name, doc;
    bool cover, with_meta;
    std::vector<std::pair<std::string, std::size_t>> needles;
  };
  const std::string fb_root = " xmlns:fb=\"http://www.gribuser.ru/xml/fictionbook/2.0\"";
  const Case cases[] = {
      {"prefixed root",
       fb2_doc(kDecl1251, fb_root, "fb:"),
       true,
       true,
       {{"<fb:book-title>T</fb:book-title>", 1},
        {"<fb:coverpage><fb:image l:href=\"#tarno-cover.png\"/></fb:coverpage>", 1},
        {"xmlns:l=\"http://www.w3.org/1999/xlink\">", 1},
        {"<fb:binary id=\"tarno-cover.png\" content-type=\"image/png\">", 1}}},
      {"metadata only leaves the root alone", fb2_doc(kDecl1251, kRoot), false, true, {{"xmlns:l", 0}}},
      {"cover only replaces nothing but the cover",
       fb2_doc(kDecl1251, kRoot),
       true,
       false,
       {{"<book-title>Old</book-title>", 1},
        {"<coverpage><image l:href=\"#tarno-cover.png\"/></coverpage><lang>ru</lang>", 1},
        {"<publisher>Old Pub</publisher>", 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto out = fb2_meta_embed(bytes_of(c.doc), c.with_meta ? &meta : nullptr, c.cover ? &png : nullptr);
    ASSERT_TRUE(out.has_value()) << out.error().message;
    const std::string t = text_of(*out);
    for (const auto& [needle, count] : c.needles) {
      SCOPED_TRACE(needle);
      EXPECT_EQ(count_of(t, needle), count);
    }
  }
}

TEST(Fb2MetaEmbed, EmptiesPublishInfoWithoutValues) {
  book::BookMeta meta;
  meta.title = "T";
  const std::string doc = "<FictionBook" + kRoot +
                          "><description><title-info><book-title>x</book-title>"
                          "</title-info><publish-info><publisher>P</publisher></publish-info></description>"
                          "<body><section><p>a</p></section></body></FictionBook>";
  auto out = fb2_meta_embed(bytes_of(doc), &meta, nullptr);
  ASSERT_TRUE(out.has_value()) << out.error().message;
  EXPECT_EQ(count_of(text_of(*out), "<publish-info>\n    </publish-info>"), 1u);
}

TEST(Fb2MetaEmbed, ZippedBookKeepsItsEntries) {
  const std::string doc = fb2_doc(kDecl1251, kRoot, "", "Zipped");
  const Bytes input = zip_bytes({{"__MACOSX/._book.fb2", "junk"},
                                 {"folder/", ""},
                                 {"book.fb2", doc, true},
                                 {"notes.txt", std::string(500, 'n'), true}});
  book::BookMeta meta;
  meta.title = "Zipped New";
  auto out = fb2_meta_embed(input, &meta, nullptr);
  ASSERT_TRUE(out.has_value()) << out.error().message;
  const auto entries = zip_entries(*out);
  std::vector<std::string> names;
  for (const auto& e : entries) names.push_back(e.name);
  EXPECT_EQ(names, (std::vector<std::string>{"__MACOSX/._book.fb2", "book.fb2", "notes.txt"}));
  EXPECT_EQ(entry_named(entries, "__MACOSX/._book.fb2")->data, "junk");
  EXPECT_EQ(count_of(entry_named(entries, "book.fb2")->data, "<book-title>Zipped New</book-title>"), 1u);
  const ExtractedMeta back = read_back(*out, "book.fb2.zip");
  EXPECT_EQ(back.title, "Zipped New");
}

TEST(Fb2MetaEmbed, RefusesDamagedAndUncertainBooks) {
  book::BookMeta meta;
  meta.title = "T";
  struct Case {
    std::string name;
    Bytes input;
    EmbedErrorKind kind;
  };
  const Case cases[] = {
      {"no declaration, not UTF-8", bytes_of(fb2_doc("", kRoot)), EmbedErrorKind::InvalidDocument},
      {"no title-info",
       bytes_of("<FictionBook" + kRoot + "><description></description><body><p>a</p></body></FictionBook>"),
       EmbedErrorKind::InvalidDocument},
      {"tag soup", bytes_of("<FictionBook><description><title-info><p></b></title-info>"),
       EmbedErrorKind::InvalidDocument},
      {"not FB2 at all", bytes_of("hello"), EmbedErrorKind::InvalidDocument},
      {"zip without a book", zip_bytes({{"a.txt", "x"}}), EmbedErrorKind::InvalidDocument},
      {"encrypted book entry", zip_bytes({{"b.fb2", "x", false, true}}), EmbedErrorKind::Protected},
      {"broken zip", bytes_of("PK\x03\x04garbage"), EmbedErrorKind::InvalidArchive},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto out = fb2_meta_embed(c.input, &meta, nullptr);
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(out.error().kind, c.kind) << out.error().message;
  }
  const Bytes unchanged = bytes_of("whatever");
  EXPECT_EQ(fb2_meta_embed(unchanged, nullptr, nullptr), unchanged);
}

}  // namespace
}  // namespace tarno::meta
