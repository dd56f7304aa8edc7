#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "meta/extract.h"
#include "meta/filename.h"
#include "meta/mobi.h"
#include "meta/text_clean.h"
#include "reader/test_zip.h"

namespace tarno::meta {
namespace {

using reader::testing::TempDir;
using reader::testing::write_zip;
using reader::testing::ZipEntry;

TEST(TextClean, Normalisers) {
  EXPECT_EQ(meta_text_clean(" a\xC2\xA0\tb \n", 500), "a b");
  EXPECT_EQ(meta_text_clean(" \t\xE2\x80\x8E ", 500), std::nullopt);
  EXPECT_EQ(meta_text_clean("a\xE2\x80\x8E"
                            "b",
                            500),
            "ab");
  EXPECT_EQ(meta_text_clean("a \xE2\x80\x8E b", 500), "a b");
  EXPECT_EQ(meta_text_clean("e\xCC\x81", 1), "\xC3\xA9");
  EXPECT_EQ(meta_text_clean("abcd", 3), "abc");
  EXPECT_EQ(meta_text_clean("ab cd", 3), "ab c");
  EXPECT_EQ(meta_text_clean("x", 0), std::nullopt);
  EXPECT_EQ(meta_html_to_text("<p>one</p><p>a &amp; b</p>"), "\none\n\na & b\n");
  EXPECT_EQ(meta_description_clean(meta_html_to_text("<p>one</p><p>a &amp; b</p>")), "one\n\na & b");
  EXPECT_EQ(meta_html_to_text("&bogus; &#xD800; &#65;&#x42; &lt"), "&bogus; &#xD800; AB &lt");
  EXPECT_EQ(meta_html_to_text("word <never"), "word ");
  struct Case {
    std::string in;
    std::optional<std::string> isbn;
  };
  for (const Case& c : std::vector<Case>{{"978-0-306-40615-7", "9780306406157"},
                                         {"978-0-306-40615-8", std::nullopt},
                                         {"urn:isbn:0-306-40615-2", "0306406152"},
                                         {"0-8044-2957-x", "080442957X"},
                                         {"X-8044-2957-0", std::nullopt}}) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(meta_isbn_normalize(c.in), c.isbn);
  }
  EXPECT_EQ(meta_date_normalize("0999"), std::nullopt);
  EXPECT_EQ(meta_date_normalize("3000"), std::nullopt);
  EXPECT_EQ(meta_date_normalize("19990"), std::nullopt);
  EXPECT_EQ(meta_date_normalize("1999-02-31T10:00Z"), "1999-02-31");
  EXPECT_EQ(meta_date_normalize("1999-13-01"), "1999");
  EXPECT_EQ(meta_date_normalize("1999/02/01"), "1999");
  EXPECT_EQ(meta_language_normalize("und"), std::nullopt);
  EXPECT_EQ(meta_language_normalize("e"), std::nullopt);
  EXPECT_EQ(meta_language_normalize("e n"), std::nullopt);
  EXPECT_EQ(meta_language_normalize("ZH_Hant_TW"), "zh-Hant-TW");
  EXPECT_EQ(meta_language_normalize("en-"), "en-");
  EXPECT_EQ(series_index_parse("99999.5"), 99999.5);
  EXPECT_EQ(series_index_parse("100000"), std::nullopt);
  EXPECT_EQ(series_index_parse("1e5"), std::nullopt);
  EXPECT_EQ(series_index_parse("-1"), std::nullopt);
  EXPECT_EQ(series_index_parse("one"), std::nullopt);
  EXPECT_EQ(series_index_parse("1,5"), 1.5);
  std::vector<Identifier> ids;
  for (int i = 0; i < 25; ++i) meta_identifier_push(ids, "x", std::to_string(i));
  EXPECT_EQ(ids.size(), 20u);
  EXPECT_FALSE(cover_image_accept({'G', 'I', 'F', '8', '9', 'a'}));
}

TEST(PersonFromText, NamesAndSortKeys) {
  struct Case {
    std::string in;
    std::string name, sort;
  };
  for (const Case& c : std::vector<Case>{{"Doe, Jane", "Jane Doe", "Doe, Jane"},
                                         {"Doe, Jane, Jr.", "Doe, Jane, Jr.", "Jr., Doe, Jane,"},
                                         {"Jane Ann Doe", "Jane Ann Doe", "Doe, Jane Ann"},
                                         {"Mirabel", "Mirabel", "Mirabel"}}) {
    SCOPED_TRACE(c.in);
    auto p = person_from_text(c.in, std::nullopt, ContributorRole::author);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->name, c.name);
    EXPECT_EQ(p->sort, c.sort);
  }
  EXPECT_FALSE(person_from_text("  ", std::nullopt, ContributorRole::author));
  EXPECT_EQ(book_format_of_path("x.FB2.ZIP"), BookFormatFamily::fb2);
  EXPECT_EQ(book_format_of_path("Book.EPUB"), BookFormatFamily::epub);
  EXPECT_EQ(book_format_of_path(".epub"), std::nullopt);
  EXPECT_EQ(book_format_of_path("book.zip"), std::nullopt);
  EXPECT_TRUE(format_meta_writable("CBZ"));
  EXPECT_FALSE(format_meta_writable_text("cbz"));
  EXPECT_FALSE(format_meta_writable(""));
}

TEST(FileName, ParsesNames) {
  struct Case {
    std::string name;
    std::optional<std::string> title;
    std::vector<std::string> authors;
    std::optional<SeriesRef> series;
  };
  const std::vector<Case> cases = {
      {"Jane Doe - The Book.epub", "The Book", {"Jane Doe"}, std::nullopt},
      {"Jane_Doe_-_The_Book.epub", "The Book", {"Jane Doe"}, std::nullopt},
      {"Jane Doe \u2013 Saga 2 \u2013 The Book.fb2", "The Book", {"Jane Doe"}, SeriesRef{"Saga", 2}},
      {"Jane Doe - Part One - Part Two.epub", "Part One - Part Two", {"Jane Doe"}, std::nullopt},
      {"The Title vol. 3.epub", "The Title vol. 3", {}, SeriesRef{"The Title", 3}},
      {"The Title 3.epub", "The Title 3", {}, std::nullopt},
      {"Hero #012.cbz", "Hero #012", {}, SeriesRef{"Hero", 12}},
      {"The Title Vol.3.epub", "The Title Vol.3", {}, SeriesRef{"The Title", 3}},
      {"1999 - A Title.epub", "1999 - A Title", {}, std::nullopt},
      {"Doe, Jane - T.epub", "T", {"Jane Doe"}, std::nullopt},
      {"Jane Doe, John Roe - T.epub", "T", {"Jane Doe", "John Roe"}, std::nullopt},
      {"Doe J., Roe K. - T.epub", "T", {"Roe K. Doe J."}, std::nullopt},
      {"Книга \u2116 5.fb2", "Книга \u2116 5", {}, SeriesRef{"Книга", 5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExtractedMeta m;
    file_name_meta_apply(m, c.name);
    EXPECT_EQ(m.title, c.title);
    std::vector<std::string> names;
    for (const auto& a : m.authors) names.push_back(a.name);
    EXPECT_EQ(names, c.authors);
    EXPECT_EQ(m.series.empty() ? std::nullopt : std::optional<SeriesRef>(m.series[0]), c.series);
  }
  ExtractedMeta has_translator;
  has_translator.authors.push_back({"T R", ContributorRole::translator, "R, T"});
  file_name_meta_apply(has_translator, "A B - C.epub");
  ASSERT_EQ(has_translator.authors.size(), 2u);
  EXPECT_EQ(has_translator.from_file_name, (std::vector<std::string_view>{"title", "authors"}));
  EXPECT_EQ(file_name_stem("a.FB2.ZIP"), "a");
  EXPECT_EQ(file_name_stem("a.kepub.epub"), "a");
  EXPECT_EQ(file_name_stem(".hidden"), ".hidden");
  EXPECT_EQ(file_name_stem("a.b.c"), "a.b");
  EXPECT_TRUE(volume_label_only("Vol. 3"));
  EXPECT_TRUE(volume_label_only("c001"));
  EXPECT_TRUE(volume_label_only("Chapter 12 (Extra)"));
  EXPECT_FALSE(volume_label_only("Vol. 3 Title"));
  EXPECT_FALSE(volume_label_only("Extra"));
  EXPECT_EQ(bracket_tail_strip("Title (2001) [scan]"), "Title");
  EXPECT_EQ(bracket_tail_strip("(only)"), "(only)");
  EXPECT_EQ(file_name_last_number("Title v2 (2001)"), 2);
  EXPECT_EQ(series_suffix_split("\u041a\u043d\u0438\u0433\u0430 2", true), std::nullopt);
}

// ----- EPUB fixtures -----

const char* kContainer =
    "<?xml version='1.0'?><container xmlns='urn:oasis:names:tc:opendocument:xmlns:container'><rootfiles>"
    "<rootfile full-path='OEBPS/content.opf' media-type='application/oebps-package+xml'/></rootfiles></container>";

std::string opf(const std::string& metadata, const std::string& manifest, const std::string& rest = "") {
  return "<?xml version='1.0'?><package xmlns='http://www.idpf.org/2007/opf' version='3.0'>"
         "<metadata xmlns:dc='http://purl.org/dc/elements/1.1/' xmlns:opf='http://www.idpf.org/2007/opf'>" +
         metadata + "</metadata><manifest>" + manifest + "</manifest>" + rest + "</package>";
}

const std::string kPng = std::string("\x89PNG\r\n\x1A\n", 8) + "fakepngdata";
const std::string kJpeg = "\xFF\xD8\xFF\xE0jpegdata";

ExtractedMeta extract(const TempDir& dir, std::vector<ZipEntry> entries, const std::string& name = "b.epub") {
  const auto path = dir / name;
  EXPECT_TRUE(write_zip(path, entries));
  return book_meta_extract(path.string(), name);
}

TEST(Epub, PackageMetadata) {
  TempDir dir;
  const std::string md =
      "<dc:title>First</dc:title><dc:title id='t2'>Main Title</dc:title><dc:title id='t3'>Sub</dc:title>"
      "<meta refines='#t2' property='title-type'>main</meta><meta refines='#t3' property='title-type'>subtitle</meta>"
      "<dc:creator id='c1'>Zed Last</dc:creator><meta refines='#c1' property='display-seq'>2</meta>"
      "<dc:creator id='c2'>Ann First</dc:creator><meta refines='#c2' property='display-seq'>1</meta>"
      "<dc:creator id='c3'>Tom Trans</dc:creator><meta refines='#c3' property='role'>trl</meta>"
      "<dc:creator opf:role='bkp'>Skip Me</dc:creator><dc:contributor>No Role</dc:contributor>"
      "<dc:creator>Ann First</dc:creator>"
      "<dc:identifier opf:scheme='ISBN'>0-306-40615-2</dc:identifier><dc:identifier>urn:uuid:ABC</dc:identifier>"
      "<dc:identifier opf:scheme='MOBI-ASIN'>B00X</dc:identifier><dc:identifier opf:scheme='a b'>z</dc:identifier>"
      "<dc:date opf:event='modification'>2020-01-01</dc:date><dc:date opf:event='publication'>2001-05</dc:date>"
      "<dc:language>EN_us</dc:language><dc:publisher> Pub </dc:publisher>"
      "<dc:description>&lt;p&gt;One&lt;/p&gt;&lt;p&gt;Two&lt;/p&gt;</dc:description>"
      "<dc:subject>Fantasy</dc:subject><dc:subject>fantasy</dc:subject>"
      "<meta property='belongs-to-collection' id='s1'>Cycle</meta>"
      "<meta refines='#s1' property='collection-type'>set</meta>"
      "<meta property='belongs-to-collection'>Saga</meta>"
      "<meta name='calibre:series' content='Other'/><meta name='calibre:series_index' content='3'/>";
  auto m = extract(dir, {{"mimetype", "application/epub+zip"},
                         {"META-INF/container.xml", kContainer},
                         {"OEBPS/content.opf", opf(md, "")}});
  EXPECT_FALSE(m.failure);
  EXPECT_EQ(m.title, "Main Title");
  EXPECT_EQ(m.subtitle, "Sub");
  std::vector<std::string> names;
  for (const auto& a : m.authors) names.push_back(a.name);
  EXPECT_EQ(names, (std::vector<std::string>{"Ann First", "Zed Last", "Tom Trans"}));
  EXPECT_EQ(m.authors[2].role, ContributorRole::translator);
  EXPECT_EQ(m.identifiers, (std::vector<Identifier>{{"isbn", "0306406152"}, {"uuid", "abc"}, {"asin", "B00X"}}));
  EXPECT_EQ(m.published, "2001-05");
  EXPECT_EQ(m.languages, std::vector<std::string>{"en-us"});
  EXPECT_EQ(m.publisher, "Pub");
  EXPECT_EQ(m.description, "One\n\nTwo");
  EXPECT_EQ(m.tags, std::vector<std::string>{"Fantasy"});
  EXPECT_EQ(m.series, (std::vector<SeriesRef>{{"Other", 3}, {"Saga", std::nullopt}}));
  EXPECT_TRUE(m.from_file_name.empty());
}

TEST(Epub, CoverLocationRules) {
  TempDir dir;
  const std::string page =
      "<html xmlns='http://www.w3.org/1999/xhtml' xmlns:xlink='http://www.w3.org/1999/xlink'>"
      "<body><svg><image xlink:href='../img/c.jpg?x=1'/></svg></body></html>";
  struct Case {
    std::string name;
    std::string metadata, manifest, rest;
    std::vector<ZipEntry> extra;
    std::optional<std::string> media_type;
  };
  const std::vector<Case> cases = {
      {"cover-image property",
       "",
       "<item id='i' href='img/c.png' media-type='image/png' properties='nav cover-image'/>",
       "",
       {{"OEBPS/img/c.png", kPng}},
       "image/png"},
      {"property is case-sensitive",
       "",
       "<item id='i' href='img/x.png' media-type='image/png' properties='Cover-Image'/>",
       "",
       {{"OEBPS/img/x.png", kPng}},
       std::nullopt},
      {"cover meta by id",
       "<meta name='cover' content='cv'/>",
       "<item id='cv' href='img/a.jpg' media-type='image/jpeg'/>",
       "",
       {{"OEBPS/img/a.jpg", kJpeg}},
       "image/jpeg"},
      {"cover meta by href ending",
       "<meta name='Cover' content='img/a.jpg'/>",
       "<item id='zz' href='img/a.jpg' media-type='image/jpeg'/>",
       "",
       {{"OEBPS/img/a.jpg", kJpeg}},
       "image/jpeg"},
      {"guide page with svg image",
       "",
       "<item id='p' href='text/p.xhtml' media-type='application/xhtml+xml'/>",
       "<guide><reference type='cover' href='text/p.xhtml'/></guide>",
       {{"OEBPS/text/p.xhtml", page}, {"OEBPS/img/c.jpg", kJpeg}},
       "image/jpeg"},
      {"named like a cover",
       "",
       "<item id='x' href='cover.png' media-type='image/png'/>",
       "",
       {{"OEBPS/cover.png", kPng}},
       "image/png"},
      {"media type without slash",
       "",
       "<item id='x' href='cover.png' media-type='image'/>",
       "",
       {{"OEBPS/cover.png", kPng}},
       std::nullopt},
      {"encrypted only candidate",
       "",
       "<item id='x' href='cover.png' media-type='image/png'/>",
       "",
       {{"OEBPS/cover.png", kPng, false, true}},
       std::nullopt},
      {"first spine page",
       "",
       "<item id='p1' href='text/p.xhtml' media-type='application/xhtml+xml'/>",
       "<spine><itemref idref='p1'/></spine>",
       {{"OEBPS/text/p.xhtml", page}, {"OEBPS/img/c.jpg", kJpeg}},
       "image/jpeg"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<ZipEntry> entries = {
        {"META-INF/container.xml", kContainer},
        {"OEBPS/content.opf", opf("<dc:title>T</dc:title>" + c.metadata, c.manifest, c.rest)}};
    entries.insert(entries.end(), c.extra.begin(), c.extra.end());
    auto m = extract(dir, entries);
    EXPECT_FALSE(m.failure);
    if (c.media_type) {
      ASSERT_TRUE(m.cover);
      EXPECT_EQ(m.cover->media_type, *c.media_type);
    } else {
      EXPECT_FALSE(m.cover);
    }
  }
}

TEST(Epub, ProtectionAndHostileArchives) {
  TempDir dir;
  const std::string package = opf("<dc:title>T</dc:title><dc:creator>A B</dc:creator>", "");
  const std::string fonts =
      "<encryption><EncryptedData><EncryptionMethod Algorithm='http://www.idpf.org/2008/embedding'/>"
      "<CipherData><CipherReference URI='OEBPS/f.otf'/></CipherData></EncryptedData></encryption>";
  const std::string key = "<encryption><EncryptedKey/></encryption>";
  std::vector<ZipEntry> many;
  for (int i = 0; i < 10001; ++i) many.push_back({"f" + std::to_string(i), "x"});
  struct Case {
    std::string name;
    std::vector<ZipEntry> entries;
    bool is_protected;
    std::optional<ExtractFailure> failure;
    std::optional<std::string> title;
  };
  const std::vector<Case> cases = {
      {"font obfuscation only",
       {{"META-INF/container.xml", kContainer}, {"OEBPS/content.opf", package}, {"META-INF/encryption.xml", fonts}},
       false,
       std::nullopt,
       "T"},
      {"encrypted key",
       {{"META-INF/container.xml", kContainer}, {"OEBPS/content.opf", package}, {"META-INF/encryption.xml", key}},
       true,
       std::nullopt,
       "T"},
      {"rights marker",
       {{"META-INF/container.xml", kContainer}, {"OEBPS/content.opf", package}, {"META-INF/rights.xml", "<r/>"}},
       true,
       std::nullopt,
       "T"},
      {"encrypted package entry",
       {{"META-INF/container.xml", kContainer}, {"OEBPS/content.opf", package, false, true}},
       true,
       ExtractFailure::unreadable,
       "b"},
      {"broken package xml read leniently",
       {{"META-INF/container.xml", kContainer},
        {"OEBPS/content.opf", "<package><metadata><dc:title>Loose & Free</dc:title><dc:creator>A B</metadata>"}},
       false,
       std::nullopt,
       "Loose & Free"},
      {"no container", {{"x.txt", "x"}}, false, ExtractFailure::unreadable, "b"},
      {"zip bomb", {{"bomb.bin", std::string(4 << 20, '\0'), true}}, false, ExtractFailure::suspicious_archive, "b"},
      {"10,001 entries", many, false, ExtractFailure::suspicious_archive, "b"},
      {"package path climbs out",
       {{"META-INF/container.xml", "<container><rootfile full-path='../../etc/x.opf'/></container>"}},
       false,
       ExtractFailure::unreadable,
       "b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto m = extract(dir, c.entries);
    EXPECT_EQ(m.is_protected, c.is_protected);
    EXPECT_EQ(m.failure, c.failure);
    EXPECT_EQ(m.title, c.title);
  }
  std::ofstream(dir / "junk.epub") << "not a zip";
  EXPECT_EQ(book_meta_extract((dir / "junk.epub").string(), "junk.epub").failure, ExtractFailure::unreadable);
  auto text = book_meta_extract((dir / "missing").string(), "A B - Story.txt");
  EXPECT_FALSE(text.failure);
  EXPECT_EQ(text.title, "Story");
}

// ----- MOBI fixtures -----

void put32(std::string& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<char>(v >> (24 - 8 * i));
}
void put16(std::string& b, std::size_t at, std::uint16_t v) {
  b[at] = static_cast<char>(v >> 8);
  b[at + 1] = static_cast<char>(v);
}

struct Exth {
  std::uint32_t type;
  std::string data;
};

// A database with record 0 (MOBI header with EXTH) and record 1 (an image).
std::string make_mobi(const std::vector<Exth>& exth, const std::string& full_name, std::uint32_t encoding,
                      std::uint16_t encryption = 0) {
  std::string exth_block = "EXTH" + std::string(8, '\0');
  for (const auto& r : exth) {
    std::string rec(8, '\0');
    put32(rec, 0, r.type);
    put32(rec, 4, static_cast<std::uint32_t>(8 + r.data.size()));
    exth_block += rec + r.data;
  }
  put32(exth_block, 4, static_cast<std::uint32_t>(exth_block.size()));
  put32(exth_block, 8, static_cast<std::uint32_t>(exth.size()));
  const std::uint32_t hl = 232;
  std::string r0(16 + hl, '\0');
  put16(r0, 12, encryption);
  r0.replace(16, 4, "MOBI");
  put32(r0, 20, hl);
  put32(r0, 28, encoding);
  put32(r0, 108, 1);  // first image record
  put32(r0, 128, 0x40);
  r0 += exth_block;
  put32(r0, 84, static_cast<std::uint32_t>(r0.size()));
  put32(r0, 88, static_cast<std::uint32_t>(full_name.size()));
  r0 += full_name;
  std::string db(78, '\0');
  db.replace(60, 8, "BOOKMOBI");
  put16(db, 76, 2);
  std::string list(16, '\0');
  const std::uint32_t o0 = 78 + 16;
  put32(list, 0, o0);
  put32(list, 8, o0 + static_cast<std::uint32_t>(r0.size()));
  return db + list + r0 + kPng;
}

ExtractedMeta read_mobi(const std::string& bytes) {
  return mobi_meta_read_source(bytes.size(), [&](std::uint64_t off, std::size_t n, std::uint8_t* out) {
    if (off > bytes.size() || n > bytes.size() - off) return false;
    std::copy_n(bytes.data() + off, n, out);
    return true;
  });
}

std::string be32s(std::uint32_t v) {
  std::string s(4, '\0');
  put32(s, 0, v);
  return s;
}

TEST(Mobi, HeadersAndExth) {
  std::vector<Exth> exth = {{100, "Doe, Jane"}, {101, "Pub"},        {104, "978-0-306-40615-7"},
                            {113, "B00ASIN"},   {503, "First"},      {503, "Second"},
                            {524, "en"},        {106, "2010-02-03"}, {201, be32s(0)}};
  for (int i = 0; i < 60; ++i) exth.push_back({105, "tag" + std::to_string(i)});
  for (int i = 0; i < 60; ++i) exth.push_back({100, "Person " + std::to_string(i)});
  auto m = read_mobi(make_mobi(exth, "Full", 65001));
  EXPECT_FALSE(m.failure);
  EXPECT_EQ(m.title, "Second");
  EXPECT_EQ(m.authors.size(), 50u);
  EXPECT_EQ(m.authors[0].name, "Jane Doe");
  EXPECT_EQ(m.tags.size(), 50u);
  EXPECT_EQ(m.identifiers, (std::vector<Identifier>{{"isbn", "9780306406157"}, {"asin", "B00ASIN"}}));
  EXPECT_EQ(m.published, "2010-02-03");
  ASSERT_TRUE(m.cover);
  EXPECT_EQ(m.cover->media_type, "image/png");

  EXPECT_EQ(read_mobi(make_mobi({}, "Caf\xC3\xA9", 65001)).title, "Caf\xC3\xA9");
  EXPECT_EQ(read_mobi(make_mobi({}, "Caf\xE9", 1252)).title, "Caf\xC3\xA9");
  EXPECT_TRUE(read_mobi(make_mobi({}, "X", 65001, 2)).is_protected);

  const std::string good = make_mobi(exth, "Full", 65001);
  struct Case {
    std::string name;
    std::string bytes;
  };
  std::string bad_count = good;
  put16(bad_count, 76, 0);
  std::string bad_order = good;
  put32(bad_order, 78 + 8, 10);  // record 1 before record 0
  std::string huge_count = good;
  put16(huge_count, 76, 0xFFFF);
  std::string huge_hl = good;
  put32(huge_hl, 94 + 20, 0xFFFFFFF0u);
  for (const Case& c : std::vector<Case>{{"truncated header", good.substr(0, 50)},
                                         {"truncated list", good.substr(0, 80)},
                                         {"truncated record 0", good.substr(0, 150)},
                                         {"no records", bad_count},
                                         {"records out of order", bad_order},
                                         {"record count past the end", huge_count},
                                         {"not mobi", std::string(200, 'x')}}) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read_mobi(c.bytes).failure, ExtractFailure::unreadable);
  }
  // A header length pointing far past record 0 only means "no EXTH".
  EXPECT_FALSE(read_mobi(huge_hl).failure);
}

}  // namespace
}  // namespace tarno::meta

namespace tarno::meta {
namespace {

// Every format family reaches its own reader through the one entry.
TEST(Extract, DispatchesEveryFamilyToItsReader) {
  TempDir dir;
  const std::string fb2 =
      "<?xml version='1.0' encoding='utf-8'?><FictionBook xmlns='http://www.gribuser.ru/xml/fictionbook/2.0'>"
      "<description><title-info><book-title>Sea Stories</book-title><author><first-name>Anna</first-name>"
      "<last-name>Berg</last-name></author><lang>en</lang></title-info></description>"
      "<body><section><p>Text</p></section></body></FictionBook>";
  const std::string comic_info =
      "<?xml version='1.0'?><ComicInfo><Title>Night Watch</Title><Writer>Kim Lee</Writer></ComicInfo>";
  struct Case {
    const char* name;
    std::vector<ZipEntry> zip;  // empty: `plain` is the file
    std::string plain;
    const char* title;
  };
  const Case cases[] = {
      {"plain.fb2", {}, fb2, "Sea Stories"},
      {"zipped.fb2.zip", {{"book.fb2", fb2, true}}, "", "Sea Stories"},
      {"fb2-named-as.epub", {{"inner/book.fb2", fb2, true}}, "", "Sea Stories"},
      {"pages.cbz", {{"ComicInfo.xml", comic_info}, {"p1.txt", "not a page"}}, "", "Night Watch"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = dir / c.name;
    if (c.zip.empty()) {
      std::ofstream(path, std::ios::binary) << c.plain;
    } else {
      ASSERT_TRUE(write_zip(path, c.zip));
    }
    const ExtractedMeta m = book_meta_extract(path.string(), c.name);
    ASSERT_TRUE(m.title.has_value());
    EXPECT_EQ(*m.title, c.title);
    EXPECT_FALSE(m.authors.empty());
  }
}

}  // namespace
}  // namespace tarno::meta
