#include <zip.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fb2/decode.h"
#include "fb2/model.h"
#include "fb2/repair.h"

namespace tarno::fb2 {
namespace {

namespace fs = std::filesystem;

struct ZipEntry {
  std::string name;
  std::string data;
  bool symlink = false;
};

// Writes a ZIP with libzip into a temporary file and returns its bytes.
std::string make_zip(const std::vector<ZipEntry>& entries) {
  const fs::path path = fs::temp_directory_path() / ("fb2_test_" + std::to_string(::getpid()) + ".zip");
  fs::remove(path);
  int err = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  for (const ZipEntry& e : entries) {
    zip_source_t* src = zip_source_buffer(z, e.data.data(), e.data.size(), 0);
    const zip_int64_t i = zip_file_add(z, e.name.c_str(), src, ZIP_FL_OVERWRITE);
    if (e.symlink) zip_file_set_external_attributes(z, static_cast<zip_uint64_t>(i), 0, ZIP_OPSYS_UNIX, 0120777u << 16);
  }
  zip_close(z);
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  fs::remove(path);
  return ss.str();
}

std::string book_xml(const std::string& description, const std::string& rest = "<body><p>Text</p></body>") {
  return "<FictionBook xmlns=\"http://www.gribuser.ru/xml/fictionbook/2.0\" "
         "xmlns:l=\"http://www.w3.org/1999/xlink\"><description>" +
         description + "</description>" + rest + "</FictionBook>";
}

bool has_warning(const std::vector<Fb2Warning>& ws, Fb2WarningKind kind) {
  return std::any_of(ws.begin(), ws.end(), [kind](const Fb2Warning& w) { return w.kind == kind; });
}

// "Привет" in windows-1251 and in UTF-8.
const std::string kPrivet1251 = "\xCF\xF0\xE8\xE2\xE5\xF2";
const std::string kPrivetUtf8 = "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82";

TEST(Fb2Decode, ChoosesTheEncoding) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string want_contains;
    std::optional<Fb2Warning> warning;  // the encoding warning expected, if any
    bool replaced = false;
  };
  const std::string decl1251 = "<?xml version=\"1.0\" encoding=\"windows-1251\"?>";
  const std::vector<Case> cases = {
      {"empty", "", "", Fb2Warning{Fb2WarningKind::EncodingGuessed, "UTF-8", {}, 0}},
      {"utf8 without declaration", "<a>" + kPrivetUtf8 + "</a>", kPrivetUtf8,
       Fb2Warning{Fb2WarningKind::EncodingGuessed, "UTF-8", {}, 0}},
      {"1251 without declaration", "<a>" + kPrivet1251 + "</a>", kPrivetUtf8,
       Fb2Warning{Fb2WarningKind::EncodingGuessed, "windows-1251", {}, 0}},
      {"1251 declared", decl1251 + "<a>" + kPrivet1251 + "</a>", kPrivetUtf8, std::nullopt},
      {"1251 declared but utf8", decl1251 + "<a>" + kPrivetUtf8 + "</a>", kPrivetUtf8,
       Fb2Warning{Fb2WarningKind::EncodingOverridden, "UTF-8", "windows-1251", 0}},
      {"1251 declared ascii only", decl1251 + "<a>x</a>", "<a>x</a>", std::nullopt},
      {"utf8 declared but 1251", "<?xml version='1.0' encoding = ' UTF-8 ' ?><a>" + kPrivet1251 + "</a>", kPrivetUtf8,
       Fb2Warning{Fb2WarningKind::EncodingOverridden, "windows-1251", "UTF-8", 0}},
      {"koi8-r declared", "<?xml version=\"1.0\" encoding=\"koi8-r\"?><a>\xF0\xD2\xC9\xD7\xC5\xD4</a>", kPrivetUtf8,
       std::nullopt},
      {"utf16 declared without mark", "<?xml version=\"1.0\" encoding=\"utf-16\"?><a/>", "<a/>",
       Fb2Warning{Fb2WarningKind::EncodingOverridden, "UTF-8", "utf-16", 0}},
      {"utf8 mark wins over declaration", "\xEF\xBB\xBF" + decl1251 + "<a>" + kPrivetUtf8 + "\xFF</a>",
       kPrivetUtf8 + "\xEF\xBF\xBD", std::nullopt, true},
      {"utf16le mark", std::string("\xFF\xFE<\0a\0/\0>\0", 10), "<a/>", std::nullopt},
      {"utf16be without mark", std::string("\0<\0?\0x\0m\0l\0?\0>", 14), "<?xml?>", std::nullopt},
      {"declaration past 256 bytes",
       "<?xml version=\"1.0\"" + std::string(300, ' ') + "encoding=\"windows-1251\"?><a>" + kPrivet1251 + "</a>",
       kPrivetUtf8, Fb2Warning{Fb2WarningKind::EncodingGuessed, "windows-1251", {}, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Fb2Warning> ws;
    const std::string text = fb2_encoding_detect(c.bytes, ws);
    EXPECT_NE(text.find(c.want_contains), std::string::npos) << text;
    std::vector<Fb2Warning> encoding_warnings;
    for (const Fb2Warning& w : ws)
      if (w.kind != Fb2WarningKind::BytesReplaced) encoding_warnings.push_back(w);
    if (c.warning) {
      ASSERT_EQ(encoding_warnings.size(), 1u);
      EXPECT_EQ(encoding_warnings[0], *c.warning);
    } else {
      EXPECT_TRUE(encoding_warnings.empty());
    }
    EXPECT_EQ(has_warning(ws, Fb2WarningKind::BytesReplaced), c.replaced);
  }
}

TEST(Fb2Decode, EveryKnownLabelHasADecoder) {
  for (const char* label : {"utf8",    "866",    "iso-8859-2",     "latin4", "cyrillic", "greek",  "hebrew", "latin9",
                            "koi8-r",  "koi8-u", "x-mac-cyrillic", "cp1250", "cp1251",   "latin1", "cp1253", "latin5",
                            "cp1257",  "gbk",    "gb18030",        "big5",   "euc-jp",   "sjis",   "euc-kr", "utf-16be",
                            "utf-16le"}) {
    SCOPED_TRACE(label);
    const auto enc = encoding_for_label(std::string("  ") + label + " ");
    ASSERT_TRUE(enc);
    std::vector<Fb2Warning> ws;
    const std::string sample = enc->name.substr(0, 6) == "UTF-16"
                                   ? std::string(enc->name == "UTF-16LE" ? "a\0" : "\0a", 2)
                                   : std::string("abc");
    EXPECT_EQ(fb2_decode_with(*enc, sample, ws), enc->name.substr(0, 6) == "UTF-16" ? "a" : "abc");
    EXPECT_TRUE(ws.empty());
  }
  EXPECT_FALSE(encoding_for_label("no-such-charset"));
}

TEST(Fb2Repair, LexicalPass) {
  struct Case {
    const char* name;
    std::string in;
    std::string want;
    bool changed;
  };
  const std::vector<Case> cases = {
      {"less-than and space", "<p>a < b</p>", "<p>a &lt; b</p>", true},
      {"less-than and digit", "<p>1<2</p>", "<p>1&lt;2</p>", true},
      {"unknown tag never closed", "<p>hi <smile> there</p>", "<p>hi &lt;smile> there</p>", true},
      {"unknown tag closed elsewhere", "<p><x>a</x></p>", "<p><x>a</x></p>", false},
      {"unknown tag self-closing", "<p><x/></p>", "<p><x/></p>", false},
      {"comment removed silently", "<p>a<!-- note -->b</p>", "<p>ab</p>", false},
      {"unterminated comment", "<p>a<!-- open", "<p>a&lt;!-- open", true},
      {"doctype with subset", "<!DOCTYPE x [<!ENTITY a \"b>\">]><p/>", "<p/>", true},
      {"control character",
       "<p>a\x01"
       "b</p>",
       "<p>ab</p>", true},
      {"declaration dropped", "<?xml version=\"1.0\"?><p/>", "<p/>", false},
      {"stray ampersand", "<p>a & b</p>", "<p>a &amp; b</p>", true},
      {"html entity", "<p>&nbsp;</p>", "<p>\xC2\xA0</p>", true},
      {"cdata kept", "<p><![CDATA[<x>]]></p>", "<p><![CDATA[<x>]]></p>", false},
      {"unterminated comments", "<!--<!--<!--", "&lt;!--&lt;!--&lt;!--", true},
      {"unterminated cdata", "<![CDATA[<![CDATA[", "&lt;![CDATA[&lt;![CDATA[", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bool changed = false;
    EXPECT_EQ(fb2_repair_text(c.in, changed), c.want);
    EXPECT_EQ(changed, c.changed);
  }
}

TEST(Fb2Tree, BuildsAndRepairsTags) {
  std::vector<Fb2Warning> ws;
  auto root = fb2_tree_build("<FictionBook><body><p>unclosed</body></em></FictionBook>", {}, false, ws);
  ASSERT_TRUE(root);
  const Fb2Element* body = root->child("body");
  ASSERT_NE(body, nullptr);
  ASSERT_NE(body->child("p"), nullptr);
  EXPECT_EQ(fb2_node_text(*body), "unclosed");
  EXPECT_TRUE(has_warning(ws, Fb2WarningKind::TagsRepaired));

  ws.clear();
  root = fb2_tree_build(
      "<r><p>a &amp; b &#38; c &bogus; x<![CDATA[<y]]>z</p><t><p>Part</p><p>One</p></t>"
      "<q>wo<emphasis>r</emphasis>d</q></r>",
      {}, false, ws);
  ASSERT_TRUE(root);
  EXPECT_EQ(fb2_node_text(*root->child("p")), "a & b & c x<yz");
  ASSERT_EQ(root->child("p")->children.size(), 1u);  // one merged text node
  EXPECT_EQ(fb2_node_text(*root->child("t")), "Part One");
  EXPECT_EQ(fb2_node_text(*root->child("q")), "word");

  ws.clear();
  root = fb2_tree_build("<r><i l:href=\"#a\" id=one id=two/></r>", {}, false, ws);
  ASSERT_TRUE(root);
  const Fb2Element* img = root->child("i");
  ASSERT_NE(img, nullptr);
  EXPECT_EQ(*img->attribute("href"), "#a");
  EXPECT_EQ(*img->attribute("id"), "one");
}

TEST(Fb2Tree, EnforcesLimitsAndReportsBrokenDocuments) {
  auto nested = [](int levels, bool last_empty) {
    std::string s;
    for (int i = 0; i < levels - 1; ++i) s += "<a>";
    s += last_empty ? "<a/>" : "<a></a>";
    for (int i = 0; i < levels - 1; ++i) s += "</a>";
    return s;
  };
  Fb2Limits few;
  few.max_nodes = 3;
  struct Case {
    const char* name;
    std::string text;
    Fb2Limits limits;
    std::optional<Fb2ErrorKind> error;
  };
  const std::vector<Case> cases = {
      {"128 levels", nested(128, false), {}, std::nullopt},
      {"129 levels", nested(129, false), {}, Fb2ErrorKind::TooDeep},
      {"empty tag at 129", nested(129, true), {}, std::nullopt},
      {"three elements", "<a><b/><c/></a>", few, std::nullopt},
      {"four elements", "<a><b/><c/><d/></a>", few, Fb2ErrorKind::TooManyNodes},
      {"text only", "just words", {}, Fb2ErrorKind::NotFb2},
      {"empty", "", {}, Fb2ErrorKind::NotFb2},
      {"nothing but a broken tag", "<", {}, Fb2ErrorKind::Malformed},
      {"broken tag leaving text", "<a b=\"", {}, Fb2ErrorKind::NotFb2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Fb2Warning> ws;
    const auto r = fb2_tree_build(c.text, c.limits, false, ws);
    if (c.error) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().kind, *c.error);
    } else {
      EXPECT_TRUE(r);
    }
  }
  std::vector<Fb2Warning> ws;
  std::string unterminated = "<r><p>kept</p>";
  for (int i = 0; i < 3000; ++i) unterminated += "<?pi <!x ";
  const auto many = fb2_tree_build(unterminated, {}, false, ws);
  ASSERT_TRUE(many);
  EXPECT_EQ(fb2_node_text(*many->child("p")), "kept");
  EXPECT_EQ(ws.back(), (Fb2Warning{Fb2WarningKind::ParseErrorsSkipped, {}, {}, 1001}));
  ws.clear();
  const auto skipped = fb2_tree_build("<r>a & b<x y=\"1\" <z/></r>", {}, false, ws);
  ASSERT_TRUE(skipped);
  EXPECT_TRUE(has_warning(ws, Fb2WarningKind::ParseErrorsSkipped));
}

const std::string kPng = "\x89PNG\r\n\x1A\n0000";
const std::string kPngB64 = "iVBORw0KGgowMDAw";  // kPng in Base64

TEST(Fb2Model, ReadsTheDescription) {
  const std::string desc =
      "<title-info><genre>sf_fantasy</genre><genre> </genre>"
      "<author><first-name>Ivan</first-name><middle-name>Ivanovich</middle-name><last-name>Petrov</last-name></author>"
      "<author><nickname>Nick</nickname></author><author><home-page>x</home-page></author>"
      "<translator><first-name>Tr</first-name><last-name>Ans</last-name></translator>"
      "<book-title> The   <emphasis>Book</emphasis> </book-title>"
      "<annotation><p>First</p><p>Second</p></annotation><keywords>a, b ,,c</keywords>"
      "<date value=\" \">2001-03-04</date><coverpage><image l:href=\"#cover.png\"/></coverpage><lang> ru </lang>"
      "<sequence name=\"Saga\" number=\"2\"><sequence name=\"Inner\" number=\"0\"/></sequence>"
      "<sequence><sequence name=\"Nested\"/></sequence></title-info>"
      "<publish-info><publisher>Pub</publisher><year>2005</year><isbn>978-5</isbn>"
      "<sequence name=\"Collected Works\"/></publish-info><document-info><id> doc-1 </id></document-info>";
  const std::string bins = "<binary id=\"cover.png\" content-type=\"image/jpeg\">" + kPngB64.substr(0, 8) + "\n  " +
                           kPngB64.substr(8) + "</binary><binary id=\"w\">UklGRgAAAABXRUJQ</binary>";
  for (const bool metadata_only : {false, true}) {
    SCOPED_TRACE(metadata_only ? "metadata only" : "full");
    auto loaded = fb2_book_load(book_xml(desc, "<body><p>Text</p></body>" + bins), {}, metadata_only);
    ASSERT_TRUE(loaded) << fb2_error_code(loaded.error().kind);
    const Fb2Description& d = loaded->book.description;
    EXPECT_EQ(d.title, "The Book");
    ASSERT_EQ(d.authors.size(), 2u);
    EXPECT_EQ(fb2_person_display_name(d.authors[0]), "Ivan Ivanovich Petrov");
    EXPECT_EQ(fb2_person_sort_name(d.authors[0]), "Petrov, Ivan Ivanovich");
    EXPECT_EQ(fb2_person_display_name(d.authors[1]), "Nick");
    EXPECT_EQ(fb2_person_sort_name(d.translators.at(0)), "Ans, Tr");
    EXPECT_EQ(d.genres, std::vector<std::string>{"sf_fantasy"});
    EXPECT_EQ(d.annotation, "First Second");
    EXPECT_EQ(d.keywords, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(d.date, "2001-03-04");
    EXPECT_EQ(d.lang, "ru");
    EXPECT_EQ(d.sequences,
              (std::vector<Fb2Sequence>{{"Saga", "2"}, {"Inner", std::nullopt}, {"Nested", std::nullopt}}));
    EXPECT_EQ(d.publish_sequences, (std::vector<Fb2Sequence>{{"Collected Works", std::nullopt}}));
    EXPECT_EQ(d.publisher, "Pub");
    EXPECT_EQ(d.year, "2005");
    EXPECT_EQ(d.isbn, "978-5");
    EXPECT_EQ(d.id, "doc-1");
    EXPECT_EQ(d.cover, "cover.png");
    ASSERT_EQ(loaded->book.binaries.count("cover.png"), 1u);
    EXPECT_EQ(loaded->book.binaries.at("cover.png").content_type, "image/png");
    EXPECT_EQ(loaded->book.binaries.at("cover.png").data, kPng);
    EXPECT_EQ(loaded->book.binaries.count("w"), 0u);
    EXPECT_EQ(has_warning(loaded->warnings, Fb2WarningKind::BinarySkipped), !metadata_only);
    // Body text is kept only when converting.
    EXPECT_EQ(fb2_node_text(loaded->book.body), metadata_only ? "" : "Text");
  }
}

TEST(Fb2Model, SortsBodiesAndChecksTheCover) {
  const std::string bodies =
      "<body><p>Main <a l:href=\"#n1\">[1]</a><a l:href=\"#n2\" type=\"note\">x</a></p></body>"
      "<body name=\" NOTES \"><section id=\"z\"/></body>"
      "<body><section id=\"n1\"/><section id=\"n2\"><title><p>[2]</p></title></section></body>"
      "<body name=\"Extra\" class=\"k\" id=\"e\"><p>More</p></body>";
  auto loaded = fb2_book_load(
      book_xml("<title-info><coverpage><image l:href=\"#gone\"/></coverpage></title-info>", bodies), {}, false);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->book.notes.size(), 2u);
  const Fb2Element* extra = loaded->book.body.child("section");
  ASSERT_NE(extra, nullptr);
  EXPECT_EQ(extra->attributes, (std::vector<Fb2Attribute>{{"id", "e"}}));
  EXPECT_FALSE(loaded->book.description.cover);
  EXPECT_TRUE(has_warning(loaded->warnings, Fb2WarningKind::ImageMissing));
  EXPECT_TRUE(fb2_is_note_marker(" (1) "));
  EXPECT_TRUE(fb2_is_note_marker("{**}"));
  EXPECT_FALSE(fb2_is_note_marker("12345"));
}

TEST(Fb2Load, RefusesWhatIsNotABook) {
  Fb2Limits small;
  small.max_file_bytes = 100;
  struct Case {
    const char* name;
    std::string bytes;
    Fb2Limits limits;
    Fb2ErrorKind error;
  };
  std::vector<ZipEntry> many;
  for (int i = 0; i < 1001; ++i) many.push_back({"f" + std::to_string(i), "x"});
  const std::vector<Case> cases = {
      {"plain text", "Just a letter to a friend.", {}, Fb2ErrorKind::NotFb2},
      {"random bytes", std::string("\x13\x88\xFF\x00\x01garbage\x7F", 14), {}, Fb2ErrorKind::NotFb2},
      {"wrong root", "<fictionbook><body/></fictionbook>", {}, Fb2ErrorKind::NotFb2},
      {"no body", book_xml("", ""), {}, Fb2ErrorKind::NoBody},
      {"only a notes body", book_xml("", "<body name=\"notes\"/>"), {}, Fb2ErrorKind::NoBody},
      {"too large", std::string(101, ' '), small, Fb2ErrorKind::TooLarge},
      {"truncated zip", std::string("PK\x03\x04\x14\x00", 6), {}, Fb2ErrorKind::ArchiveInvalid},
      {"zip without a book", make_zip({{"readme.txt", "hi"}}), {}, Fb2ErrorKind::NotFb2},
      {"zip book is a link", make_zip({{"b.fb2", "target", true}}), {}, Fb2ErrorKind::NotFb2},
      {"zip bomb", make_zip({{"b.fb2", std::string(200'000, 'a')}}), {}, Fb2ErrorKind::ArchiveSuspicious},
      {"too many entries", make_zip(many), {}, Fb2ErrorKind::ArchiveSuspicious},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = fb2_book_load(c.bytes, c.limits, true);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, c.error) << fb2_error_code(r.error().kind);
  }
  EXPECT_EQ(fb2_error_code(Fb2ErrorKind::ArchiveSuspicious), "fb2.archive_suspicious");
}

TEST(Fb2Load, TakesTheBookOutOfAZip) {
  const std::string book = book_xml("<title-info><book-title>Zipped</book-title></title-info>");
  const std::string zip = make_zip({{"__MACOSX/book.fb2", "junk"}, {"._book.fb2", "junk"}, {"dir/Book.FB2", book}});
  auto loaded = fb2_book_load(zip, {}, true);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->book.description.title, "Zipped");
  EXPECT_TRUE(fb2_is_book_entry("a/b.fb2"));
  EXPECT_FALSE(fb2_is_book_entry("__MACOSX/b.fb2"));
  EXPECT_FALSE(fb2_is_book_entry("a/._b.fb2"));
  EXPECT_FALSE(fb2_is_book_entry("b.fb2.zip"));
}

}  // namespace
}  // namespace tarno::fb2
