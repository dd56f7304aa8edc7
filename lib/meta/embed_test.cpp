#include "meta/embed.h"

#include <gtest/gtest.h>

#include "meta/embed_test_support.h"

namespace tarno::meta {
namespace {

using namespace testing;
using namespace std::string_literals;

const std::string kContainer = R"(<?xml version="1.0"?>
<container version="1.0" xmlns="urn:oasis:names:tc:opendocument:xmlns:container">
  <rootfiles><rootfile full-path="OEBPS/content.opf" media-type="application/oebps-package+xml"/></rootfiles>
</container>)";

const std::string kUuid = "urn:uuid:0f2a3c4d-1111-2222-3333-444455556666";

std::string package_opf() {
  return R"(<?xml version="1.0" encoding="utf-8"?>
<package xmlns="http://www.idpf.org/2007/opf" version="2.0" unique-identifier="uid">
  <metadata xmlns:dc="http://purl.org/dc/elements/1.1/" xmlns:opf="http://www.idpf.org/2007/opf">
    <dc:identifier id="uid">)" +
         kUuid + R"(</dc:identifier>
    <dc:title>Old Title</dc:title>
    <dc:creator opf:role="aut">Old Author</dc:creator>
    <dc:language>en</dc:language>
  </metadata>
  <manifest>
    <item id="ch1" href="text/ch1.xhtml" media-type="application/xhtml+xml"/>
    <item id="font" href="fonts/f.otf" media-type="font/otf"/>
  </manifest>
  <spine><itemref idref="ch1"/></spine>
  <guide><reference type="text" href="text/ch1.xhtml"/></guide>
</package>)";
}

const std::string kEncryption = R"(<?xml version="1.0"?>
<encryption xmlns="urn:oasis:names:tc:opendocument:xmlns:container" xmlns:enc="http://www.w3.org/2001/04/xmlenc#">
  <enc:EncryptedData>
    <enc:EncryptionMethod Algorithm="http://www.idpf.org/2008/embedding"/>
    <enc:CipherData><enc:CipherReference URI="OEBPS/fonts/f.otf"/></enc:CipherData>
  </enc:EncryptedData>
</encryption>)";

const std::string kFont(3000, '\x5A');  // stands for obfuscated font bytes
const std::string kChapter =
    "<html xmlns=\"http://www.w3.org/1999/xhtml\"><body><p>" + std::string(2000, 'a') + "</p></body></html>";

std::vector<ZipEntry> epub_entries() {
  return {{"mimetype", "application/epub+zip", false},
          {"META-INF/", "", false},
          {"META-INF/container.xml", kContainer, true},
          {"META-INF/encryption.xml", kEncryption, true},
          {"OEBPS/content.opf", package_opf(), true},
          {"OEBPS/text/ch1.xhtml", kChapter, true},
          {"OEBPS/fonts/f.otf", kFont, true}};
}

const std::string kPng = "\x89PNG\r\n\x1A\n"s + std::string(40, '\x01');
const std::string kJpeg = "\xFF\xD8\xFF\xE0"s + std::string(40, '\x02');

book::BookMeta new_meta() {
  book::BookMeta m;
  m.title = "New Title";
  m.people = {{"Jane Doe", "author", "Doe, Jane"}};
  m.languages = {"de"};
  m.series = {{"Saga", 3.0}};
  m.tags = {"Fantasy"};
  return m;
}

// libzip will not write two entries of one name: the name is patched in place.
Bytes renamed(Bytes bytes, const std::string& from, const std::string& to) {
  std::string text = text_of(bytes);
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + 1))
    text.replace(at, from.size(), to);
  return bytes_of(text);
}

Bytes truncated(Bytes bytes, std::size_t size) {
  bytes.resize(size);
  return bytes;
}

EmbedCover cover_of(const std::string& bytes, std::string media_type) {
  return EmbedCover{{reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}, std::move(media_type)};
}

TEST(EpubMetaEmbed, RoundTripsAndStaysIdempotent) {
  const Bytes input = zip_bytes(epub_entries());
  ASSERT_FALSE(input.empty());
  const book::BookMeta meta = new_meta();
  const EmbedCover cover = cover_of(kJpeg, "image/png");  // mislabelled on purpose: the bytes decide
  auto once = book_meta_embed("EPUB", input, &meta, &cover, true);
  ASSERT_TRUE(once.has_value()) << once.error().message;
  auto twice = book_meta_embed("epub", *once, &meta, &cover, true);
  ASSERT_TRUE(twice.has_value()) << twice.error().message;

  const auto entries = zip_entries(*twice);
  std::vector<std::string> names;
  for (const auto& e : entries) names.push_back(e.name);
  EXPECT_EQ(names, (std::vector<std::string>{"mimetype", "META-INF/container.xml", "META-INF/encryption.xml",
                                             "OEBPS/text/ch1.xhtml", "OEBPS/fonts/f.otf", "OEBPS/content.opf",
                                             "OEBPS/images/tarno-cover.jpg", "OEBPS/text/tarno-cover.xhtml"}));
  const std::string opf = entry_named(entries, "OEBPS/content.opf")->data;
  EXPECT_EQ(count_of(opf, "<dc:identifier id=\"uid\">" + kUuid), 1u) << "the unique identifier survives";
  EXPECT_EQ(count_of(opf, "id=\"tarno-cover-img\""), 1u);
  EXPECT_EQ(count_of(opf, "media-type=\"image/jpeg\" properties=\"cover-image\""), 1u);
  EXPECT_EQ(count_of(opf, "id=\"tarno-title\""), 1u);
  EXPECT_EQ(count_of(opf, "name=\"cover\""), 1u);
  EXPECT_EQ(count_of(opf, "Old Title"), 0u);
  EXPECT_EQ(entry_named(entries, "OEBPS/fonts/f.otf")->data, kFont) << "obfuscated font copied unchanged";
  EXPECT_EQ(entry_named(entries, "OEBPS/images/tarno-cover.jpg")->data, kJpeg);

  struct Options {
    std::string name;
    zip_int32_t method;
    bool fresh;  // written by the write-back: 1980-01-01, no permissions
  };
  const Options options[] = {{"mimetype", ZIP_CM_STORE, true},
                             {"OEBPS/content.opf", ZIP_CM_DEFLATE, true},
                             {"OEBPS/images/tarno-cover.jpg", ZIP_CM_STORE, true},
                             {"OEBPS/text/tarno-cover.xhtml", ZIP_CM_DEFLATE, true},
                             {"OEBPS/fonts/f.otf", ZIP_CM_DEFLATE, false}};
  const auto original = zip_entries(input);
  for (const Options& o : options) {
    SCOPED_TRACE(o.name);
    const WrittenEntry* e = entry_named(entries, o.name);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->method, o.method);
    if (o.fresh) {
      EXPECT_EQ(e->dos_date, 0x21);
      EXPECT_EQ(e->dos_time, 0);
      EXPECT_EQ(e->attributes, 0u);
    } else {
      EXPECT_EQ(e->compressed, entry_named(original, o.name)->compressed) << "copied raw";
    }
  }

  const ExtractedMeta back = read_back(*twice, "book.epub");
  ASSERT_FALSE(back.failure.has_value());
  EXPECT_EQ(back.title, "New Title");
  ASSERT_EQ(back.authors.size(), 1u);
  EXPECT_EQ(back.authors[0].name, "Jane Doe");
  ASSERT_EQ(back.series.size(), 1u);
  EXPECT_EQ(back.series[0].name, "Saga");
  EXPECT_EQ(back.series[0].index, 3.0);
  EXPECT_EQ(back.languages, std::vector<std::string>{"de"});
  ASSERT_TRUE(back.cover.has_value());
  EXPECT_EQ(back.cover->media_type, "image/jpeg");
}

TEST(EpubMetaEmbed, ReplacesAnEarlierCoverOfAnotherFormat) {
  const EmbedCover jpeg = cover_of(kJpeg, "image/jpeg");
  const EmbedCover png = cover_of(kPng, "image/png");
  auto first = book_meta_embed("kepub", zip_bytes(epub_entries()), nullptr, &jpeg, false);
  ASSERT_TRUE(first.has_value()) << first.error().message;
  auto second = book_meta_embed("kepub", *first, nullptr, &png, false);
  ASSERT_TRUE(second.has_value());
  const auto entries = zip_entries(*second);
  EXPECT_EQ(entry_named(entries, "OEBPS/images/tarno-cover.jpg"), nullptr);
  ASSERT_NE(entry_named(entries, "OEBPS/images/tarno-cover.png"), nullptr);
  EXPECT_EQ(entry_named(entries, "OEBPS/text/tarno-cover.xhtml"), nullptr) << "no cover page was asked for";
}

TEST(BookMetaEmbed, DispatchesOnTheFormatWord) {
  const Bytes input = zip_bytes(epub_entries());
  const book::BookMeta meta = new_meta();
  struct Case {
    std::string format;
    bool with_meta;
    std::optional<EmbedErrorKind> error;
    bool unchanged;
  };
  const Case cases[] = {
      {"epub", false, {}, true},
      {"CBZ", false, {}, true},
      {"epub3", true, EmbedErrorKind::Unsupported, false},
      {"", true, EmbedErrorKind::Unsupported, false},
      {"pdf", true, EmbedErrorKind::Unsupported, false},
      {"Epub", true, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    auto out = book_meta_embed(c.format, input, c.with_meta ? &meta : nullptr, nullptr, false);
    if (c.error) {
      ASSERT_FALSE(out.has_value());
      EXPECT_EQ(out.error().kind, *c.error);
      continue;
    }
    ASSERT_TRUE(out.has_value()) << out.error().message;
    EXPECT_EQ(*out == input, c.unchanged);
  }
}

TEST(EpubMetaEmbed, RefusesProtectedAndDamagedBooks) {
  const auto with = [](std::vector<ZipEntry> extra, std::vector<std::string> drop = {}) {
    std::vector<ZipEntry> entries;
    for (const ZipEntry& e : epub_entries())
      if (std::find(drop.begin(), drop.end(), e.name) == drop.end()) entries.push_back(e);
    for (ZipEntry& e : extra) entries.push_back(std::move(e));
    return zip_bytes(entries);
  };
  const auto replaced = [&](const std::string& name, const std::string& data) {
    return with({{name, data, true}}, {name});
  };
  struct Case {
    std::string name;
    Bytes input;
    EmbedErrorKind kind;
  };
  const std::string key_encryption =
      "<encryption xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\" "
      "xmlns:enc=\"http://www.w3.org/2001/04/xmlenc#\" xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\">"
      "<enc:EncryptedKey/></encryption>";
  const std::string aes_encryption =
      "<encryption xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\" "
      "xmlns:enc=\"http://www.w3.org/2001/04/xmlenc#\"><enc:EncryptedData>"
      "<enc:EncryptionMethod Algorithm=\"http://www.w3.org/2001/04/xmlenc#aes128-cbc\"/>"
      "<enc:CipherData><enc:CipherReference URI=\"OEBPS/text/ch1.xhtml\"/></enc:CipherData>"
      "</enc:EncryptedData></encryption>";
  const Case cases[] = {
      {"rights file in any case", with({{"meta-inf/RIGHTS.xml", "x"}}), EmbedErrorKind::Protected},
      {"sinf behind a doubled slash", with({{"META-INF//./sinf.xml", "x"}}), EmbedErrorKind::Protected},
      {"encrypted entry", with({{"OEBPS/secret.xhtml", "x", false, true}}), EmbedErrorKind::Protected},
      {"entry climbing out", with({{"OEBPS/../../evil.txt", "x"}}), EmbedErrorKind::Protected},
      {"encrypted key", replaced("META-INF/encryption.xml", key_encryption), EmbedErrorKind::Protected},
      {"real encryption", replaced("META-INF/encryption.xml", aes_encryption), EmbedErrorKind::Protected},
      {"unparsable encryption", replaced("META-INF/encryption.xml", "<encryption"), EmbedErrorKind::Protected},
      {"protected wins over a broken package", with({{"META-INF/rights.xml", "x"}}, {"OEBPS/content.opf"}),
       EmbedErrorKind::Protected},
      {"no container", with({}, {"META-INF/container.xml"}), EmbedErrorKind::MissingPackage},
      {"no package", with({}, {"OEBPS/content.opf"}), EmbedErrorKind::MissingPackage},
      {"package path climbing out",
       replaced("META-INF/container.xml",
                "<container><rootfiles><rootfile full-path=\"../x.opf\"/></rootfiles></container>"),
       EmbedErrorKind::MissingPackage},
      {"package does not parse", replaced("OEBPS/content.opf", "<package><metadata>"), EmbedErrorKind::InvalidDocument},
      {"package in an unknown encoding",
       replaced("OEBPS/content.opf", "<?xml version=\"1.0\" encoding=\"x-none\"?><package/>"),
       EmbedErrorKind::InvalidDocument},
      {"long mimetype", replaced("mimetype", std::string(1025, 'm')), EmbedErrorKind::TooLarge},
      {"duplicate names", renamed(with({{"OEBPS/text/ch1.xhtmX", "again"}}), "ch1.xhtmX", "ch1.xhtml"),
       EmbedErrorKind::InvalidArchive},
      {"not a ZIP", bytes_of("PK\x03\x04 but nothing else"), EmbedErrorKind::InvalidArchive},
      {"truncated", truncated(with({}), 200), EmbedErrorKind::InvalidArchive},
  };
  const book::BookMeta meta = new_meta();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.input.empty());
    auto out = epub_meta_embed(c.input, &meta, nullptr, std::nullopt, false);
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(out.error().kind, c.kind) << out.error().message;
  }
}

TEST(EpubMetaEmbed, WritesAMissingMimetypeAndKeepsAnOddOne) {
  struct Case {
    std::optional<std::string> mimetype;
    std::string written;
  };
  const Case cases[] = {{std::nullopt, "application/epub+zip"}, {"application/epub+zip\n ", "application/epub+zip\n "}};
  const book::BookMeta meta = new_meta();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.written);
    std::vector<ZipEntry> entries;
    for (ZipEntry& e : epub_entries())
      if (e.name != "mimetype") entries.push_back(e);
    if (c.mimetype) entries.push_back({"mimetype", *c.mimetype});
    auto out = epub_meta_embed(zip_bytes(entries), &meta, nullptr, std::nullopt, false);
    ASSERT_TRUE(out.has_value()) << out.error().message;
    const auto written = zip_entries(*out);
    ASSERT_FALSE(written.empty());
    EXPECT_EQ(written[0].name, "mimetype");
    EXPECT_EQ(written[0].data, c.written);
  }
}

TEST(EpubMetaEmbed, PutsCoverFilesBesideAPackageAtTheRoot) {
  std::vector<ZipEntry> entries = {
      {"mimetype", "application/epub+zip"},
      {"META-INF/container.xml",
       "<container><rootfiles><rootfile full-path=\"content.opf\" "
       "media-type=\"application/oebps-package+xml\"/></rootfiles></container>"},
      {"content.opf",
       "<package xmlns=\"http://www.idpf.org/2007/opf\" version=\"3.0\"><metadata/>"
       "<manifest><item id=\"a\" href=\"a.xhtml\" media-type=\"application/xhtml+xml\"/></manifest>"
       "<spine><itemref idref=\"a\"/></spine></package>"},
      {"a.xhtml", kChapter}};
  const EmbedCover cover = cover_of(kPng, "image/png");
  auto out = epub_meta_embed(zip_bytes(entries), nullptr, &cover, "T", true);
  ASSERT_FALSE(out.has_value()) << "a self-closing metadata element cannot take the cover meta";
  EXPECT_EQ(out.error().kind, EmbedErrorKind::InvalidDocument);

  entries[2].data =
      "<package xmlns=\"http://www.idpf.org/2007/opf\" version=\"3.0\"><metadata></metadata>"
      "<manifest><item id=\"a\" href=\"a.xhtml\" media-type=\"application/xhtml+xml\"/></manifest>"
      "<spine><itemref idref=\"a\"/></spine></package>";
  out = epub_meta_embed(zip_bytes(entries), nullptr, &cover, "T", true);
  ASSERT_TRUE(out.has_value()) << out.error().message;
  const auto written = zip_entries(*out);
  EXPECT_NE(entry_named(written, "images/tarno-cover.png"), nullptr);
  EXPECT_NE(entry_named(written, "text/tarno-cover.xhtml"), nullptr);
}

}  // namespace
}  // namespace tarno::meta
