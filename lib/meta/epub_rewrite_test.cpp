#include "meta/epub_rewrite.h"

#include <gtest/gtest.h>

#include "meta/embed_test_support.h"
#include "xml/xml.h"

namespace tarno::meta {
namespace {

using testing::count_of;

const std::string kOpf = R"(<?xml version="1.0" encoding="utf-8"?>
<package xmlns="http://www.idpf.org/2007/opf" version="3.0" unique-identifier="bookid">
  <metadata xmlns:dc="http://purl.org/dc/elements/1.1/" xmlns:opf="http://www.idpf.org/2007/opf">
    <!-- kept comment <dc:title>x</dc:title> -->
    <dc:identifier id="bookid" opf:scheme="ISBN">urn:isbn:9780000000001</dc:identifier>
    <dc:identifier>urn:uuid:1b4e28ba-2fa1-11d2-883f-0016d3cca427</dc:identifier>
    <dc:identifier id="other">mobi-asin-1</dc:identifier>
    <dc:title id="t">Old &amp; Title</dc:title>
    <dc:creator id="c1">Old Author</dc:creator>
    <meta refines="#c1" property="role">aut</meta>
    <meta refines="##c1" property="file-as">Author, Old</meta>
    <dc:language>fr</dc:language>
    <dc:date opf:event="modification">2001</dc:date>
    <dc:date>2000</dc:date>
    <meta property="dcterms:modified">2020-01-01T00:00:00Z</meta>
    <meta name="calibre:series" content="Old Series"/>
    <meta name="cover" content="img1"/>
    <x-vendor>kept</x-vendor>
  </metadata>
  <manifest>
    <item id="nav" href="nav.xhtml" media-type="application/xhtml+xml" properties="nav cover-image"/>
    <item id="img1" href="c.jpg" media-type="image/jpeg" properties="cover-image"/>
    <item id="img2" href="d.png" media-type="image/png" properties="Cover-Image"/>
    <item id="ch1" href="ch1.xhtml" media-type="application/xhtml+xml"/>
  </manifest>
  <spine><itemref idref="ch1"/></spine>
  <guide><reference type=" Cover " href="c.xhtml"/><reference type="toc" href="nav.xhtml"/></guide>
</package>
)";

book::BookMeta sample_meta() {
  book::BookMeta m;
  m.title = "New <Title> & Co";
  m.subtitle = "A Subtitle";
  m.people = {{"  ", "author", std::nullopt}, {"Jane Doe", "author", "Doe, Jane"}, {"Ann Tr", "translator", {}}};
  m.languages = {"en"};
  m.publisher = "Pub";
  m.published = "2019-05-02";
  m.description = "Line one";
  m.tags = {"Fiction", " "};
  m.identifiers = {{"ISBN", "9780000000001"}, {"doi", "10.1000/xyz"}, {"uuid", "abc"}, {"asin", "B00X"}};
  m.series = {{"Saga", 2.5}, {"Other", std::nullopt}};
  return m;
}

TEST(OpfMetadataRewrite, ReplacesOwnedElementsAndKeepsTheRest) {
  const auto out = opf_metadata_rewrite(kOpf, sample_meta(), false);
  ASSERT_TRUE(out.has_value()) << out.error().message;
  const std::string& t = *out;
  EXPECT_TRUE(xml::xml_parse(t).has_value());
  struct Case {
    std::string name, needle;
    std::size_t count;
  };
  const Case cases[] = {
      {"comment kept", "<!-- kept comment <dc:title>x</dc:title> -->", 1},
      {"unique identifier kept", "<dc:identifier id=\"bookid\" opf:scheme=\"ISBN\">urn:isbn:9780000000001", 1},
      {"same ISBN not written again", "opf:scheme=\"ISBN\"", 1},
      {"uuid identifier removed without obfuscated fonts", "urn:uuid:1b4e28ba", 0},
      {"other identifiers removed", "mobi-asin-1", 0},
      {"old title removed", "Old &amp; Title", 0},
      {"old creator and its refinements removed", "Old Author", 0},
      {"double-hash refinement removed", "Author, Old", 0},
      {"old language replaced", "<dc:language>fr", 0},
      {"every date removed", "2001", 0},
      {"modified date kept", "dcterms:modified", 1},
      {"old series removed", "Old Series", 0},
      {"vendor element kept", "<x-vendor>kept</x-vendor>", 1},
      {"escaped title", "<dc:title id=\"tarno-title\">New &lt;Title&gt; &amp; Co</dc:title>", 1},
      {"subtitle", "<dc:title id=\"tarno-subtitle\">A Subtitle</dc:title>", 1},
      {"blank person uses up its number",
       "<dc:creator id=\"tarno-person-2\" opf:role=\"aut\" opf:file-as=\"Doe, Jane\">Jane Doe</dc:creator>", 1},
      {"display-seq", "<meta refines=\"#tarno-person-2\" property=\"display-seq\">2</meta>", 1},
      {"translator", "<dc:contributor id=\"tarno-person-3\" opf:role=\"trl\">Ann Tr</dc:contributor>", 1},
      {"date as stored", "<dc:date opf:event=\"publication\">2019-05-02</dc:date>", 1},
      {"blank tag skipped", "<dc:subject>", 1},
      {"doi prefixed", "<dc:identifier id=\"tarno-id-2\" opf:scheme=\"DOI\">urn:doi:10.1000/xyz</dc:identifier>", 1},
      {"uuid prefixed", "<dc:identifier id=\"tarno-id-3\" opf:scheme=\"UUID\">urn:uuid:abc</dc:identifier>", 1},
      {"other scheme lower-cased", "<dc:identifier id=\"tarno-id-4\" opf:scheme=\"asin\">B00X</dc:identifier>", 1},
      {"group position", "<meta refines=\"#tarno-series-1\" property=\"group-position\">2.5</meta>", 1},
      {"calibre series of the first series", "<meta name=\"calibre:series\" content=\"Saga\"/>", 1},
      {"calibre index", "<meta name=\"calibre:series_index\" content=\"2.5\"/>", 1},
      {"second series without index", "<meta refines=\"#tarno-series-2\" property=\"group-position\">", 0},
      {"no second namespace declaration", "xmlns:dc=", 1},
      {"block ends before the end tag", "content=\"2.5\"/>\n  </metadata>", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(count_of(t, c.needle), c.count);
  }
  const auto again = opf_metadata_rewrite(t, sample_meta(), false);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(*again, t) << "a second rewrite must replace exactly what the first wrote";
}

TEST(OpfMetadataRewrite, KeepsUuidIdentifiersForObfuscatedFonts) {
  book::BookMeta m;
  m.title = "T";
  m.identifiers = {{"uuid", "URN:UUID:1B4E28BA-2FA1-11D2-883F-0016D3CCA427"}};
  const auto out = opf_metadata_rewrite(kOpf, m, true);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(count_of(*out, "urn:uuid:1b4e28ba"), 1u);
  EXPECT_EQ(count_of(*out, "tarno-id-1"), 0u) << "the same uuid is not written twice";
  EXPECT_EQ(count_of(*out, "<dc:language>fr</dc:language>"), 1u) << "no languages given: old ones stay";
  EXPECT_EQ(count_of(*out, "tarno-subtitle"), 0u);
}

TEST(OpfMetadataRewrite, DeclaresNamespacesAndUsesTheMetadataPrefix) {
  const std::string opf =
      "<opf:package xmlns:opf=\"http://www.idpf.org/2007/opf\" unique-identifier=\"id\">"
      "<opf:metadata><dc-metadata><dc-metadata><dc-metadata><dc-metadata><dc:title>deep</dc:title>"
      "<dc-metadata><dc:title>fifth</dc:title></dc-metadata></dc-metadata></dc-metadata></dc-metadata>"
      "</dc-metadata>  \n\n </opf:metadata></opf:package>";
  book::BookMeta m;
  m.title = "";
  m.subtitle = "ignored without a title";
  m.series = {{"S", 1.0}};
  const auto out = opf_metadata_rewrite(opf, m, false);
  ASSERT_TRUE(out.has_value()) << out.error().message;
  EXPECT_EQ(count_of(*out, "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:opf="), 0u)
      << "opf is declared already";
  EXPECT_EQ(count_of(*out, "unique-identifier=\"id\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\">"), 1u);
  EXPECT_EQ(count_of(*out, "deep"), 0u) << "four levels deep is still pruned";
  EXPECT_EQ(count_of(*out, "<dc:title>fifth</dc:title>"), 1u) << "the fifth level stays whole";
  EXPECT_EQ(count_of(*out, "<opf:meta property=\"belongs-to-collection\" id=\"tarno-series-1\">S</opf:meta>"), 1u);
  EXPECT_EQ(count_of(*out, "ignored"), 0u);
  EXPECT_EQ(count_of(*out, "</dc-metadata>\n    <opf:meta"), 1u) << "trailing white space replaced";
}

TEST(OpfMetadataRewrite, RefusesDocumentsWithoutTheNeededElements) {
  const std::string cases[] = {
      "<metadata></metadata>",
      "<package",
      "<package><manifest/></package>",
      "<package><metadata/></package>",
      "<package><metadata><dc:title>x</dc:title></package>",
  };
  for (const std::string& c : cases) {
    SCOPED_TRACE(c);
    const auto out = opf_metadata_rewrite(c, book::BookMeta{}, false);
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(out.error().kind, EmbedErrorKind::InvalidDocument);
  }
}

TEST(OpfCoverRewrite, LeavesExactlyOneCoverDeclaration) {
  auto first = opf_cover_rewrite(kOpf, cover_image_href("image/png"), "image/png", true);
  ASSERT_TRUE(first.has_value()) << first.error().message;
  auto second = opf_cover_rewrite(first->text, cover_image_href("image/jpeg"), "image/jpeg", false);
  ASSERT_TRUE(second.has_value());
  EXPECT_TRUE(second->cover_page_present) << "the spine refers to the page written before";
  const std::string& t = second->text;
  EXPECT_TRUE(xml::xml_parse(t).has_value());
  struct Case {
    std::string name, needle;
    std::size_t count;
  };
  const Case cases[] = {
      {"one image item", "id=\"tarno-cover-img\"", 1},
      {"the latest image", "href=\"images/tarno-cover.jpg\" media-type=\"image/jpeg\" properties=\"cover-image\"", 1},
      {"one cover meta", "name=\"cover\"", 1},
      {"book's own cover meta gone", "content=\"img1\"", 0},
      {"one page item", "<item id=\"tarno-cover-page\"", 1},
      {"one itemref, first", "<spine>\n    <itemref idref=\"tarno-cover-page\"/><itemref idref=\"ch1\"/>", 1},
      {"one guide reference", "type=\"cover\"", 1},
      {"old guide cover gone", "c.xhtml", 0},
      {"other reference kept", "<reference type=\"toc\" href=\"nav.xhtml\"/>", 1},
      {"nav keeps its other property", "href=\"nav.xhtml\" media-type=\"application/xhtml+xml\" properties=\"nav\"/>",
       1},
      {"attribute removed with its space", "<item id=\"img1\" href=\"c.jpg\" media-type=\"image/jpeg\"/>", 1},
      {"token match is exact", "properties=\"Cover-Image\"", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(count_of(t, c.needle), c.count);
  }
}

TEST(OpfCoverRewrite, AddsNoGuideAndFailsWithoutManifest) {
  const std::string epub3 = "<package><metadata></metadata><manifest></manifest><spine></spine></package>";
  const auto out = opf_cover_rewrite(epub3, "images/tarno-cover.jpg", "image/jpeg", true);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(count_of(out->text, "guide"), 0u);
  const std::string broken[] = {
      "<package><metadata></metadata></package>",
      "<package><manifest></manifest></package>",
  };
  for (const std::string& b : broken) {
    SCOPED_TRACE(b);
    const auto failed = opf_cover_rewrite(b, "images/tarno-cover.jpg", "image/jpeg", false);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().kind, EmbedErrorKind::InvalidDocument);
  }
  const auto no_spine = opf_cover_rewrite("<package><metadata></metadata><manifest></manifest></package>",
                                          "images/tarno-cover.jpg", "image/jpeg", true);
  ASSERT_FALSE(no_spine.has_value());
}

TEST(CoverImageHref, NamesTheFormat) {
  struct Case {
    std::string media_type, href;
  };
  const Case cases[] = {{"image/jpeg", "images/tarno-cover.jpg"}, {"IMAGE/PNG", "images/tarno-cover.jpg"},
                        {"image/png", "images/tarno-cover.png"},  {"image/webp", "images/tarno-cover.webp"},
                        {"image/gif", "images/tarno-cover.gif"},  {"", "images/tarno-cover.jpg"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.media_type);
    EXPECT_EQ(cover_image_href(c.media_type), c.href);
  }
}

TEST(CoverPageXhtml, IsWellFormedWithAnEscapedTitle) {
  struct Case {
    std::optional<std::string_view> title;
    std::string shown;
  };
  const Case cases[] = {{std::nullopt, "<title>Cover</title>"},
                        {"  ", "<title>Cover</title>"},
                        {" Tom & Jerry ", "<title>Tom &amp; Jerry</title>"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    const std::string page = cover_page_xhtml(c.title, "images/tarno-cover.png");
    EXPECT_EQ(count_of(page, c.shown), 1u);
    EXPECT_EQ(count_of(page, "xlink:href=\"../images/tarno-cover.png\""), 1u);
    EXPECT_EQ(count_of(page, "\n"), 8u);
    const std::string body = page.substr(page.find("<html"));
    EXPECT_TRUE(xml::xml_parse(body).has_value());
  }
}

}  // namespace
}  // namespace tarno::meta
