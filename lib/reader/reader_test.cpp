#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "reader/archive.h"
#include "reader/epub_docs.h"
#include "reader/markup.h"
#include "reader/paths.h"
#include "reader/sniff.h"
#include "reader/test_zip.h"

namespace tarno::reader {
namespace {

using testing::TempDir;
using testing::write_zip;
using testing::ZipEntry;

tl::expected<BookArchive, ReaderError> open_zip(const std::filesystem::path& path, const ArchiveLimits& limits = {}) {
  auto file = archive_file_open(path.string(), limits.max_file_bytes);
  if (!file) return tl::unexpected(file.error());
  return archive_index_open(std::move(*file), limits);
}

std::string as_text(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

std::string fmt_name(std::size_t size, bool deflate) {
  return std::to_string(size) + (deflate ? ".deflated" : ".stored");
}

TEST(Archive, OpeningEnforcesTheLimits) {
  TempDir dir;
  std::vector<ZipEntry> many;
  for (int i = 0; i < 10001; ++i) many.push_back({"f" + std::to_string(i), "x"});
  std::vector<ZipEntry> exact(many.begin(), many.begin() + 10000);
  struct Case {
    std::string name;
    std::vector<ZipEntry> entries;
    std::optional<ReaderError> error;
  };
  const std::vector<Case> cases = {
      {"plain", {{"a.txt", "hello"}, {"dir/", ""}}, std::nullopt},
      {"10,000 entries", exact, std::nullopt},
      {"10,001 entries", many, ReaderError::too_large},
      {"zip bomb: 2 MiB of zeros deflated", {{"z", std::string(2 << 20, '\0'), true}}, ReaderError::too_large},
      {"1 MiB of zeros is under the ratio floor", {{"z", std::string(1 << 20, '\0'), true}}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = dir / "a.zip";
    ASSERT_TRUE(write_zip(path, c.entries));
    auto archive = open_zip(path);
    if (c.error) {
      ASSERT_FALSE(archive.has_value());
      EXPECT_EQ(archive.error(), *c.error);
    } else {
      ASSERT_TRUE(archive.has_value()) << reader_error_code(archive.error());
    }
  }
  ArchiveLimits small;
  small.max_total_bytes = 10;
  ASSERT_TRUE(write_zip(dir / "t.zip", {{"a", "123456"}, {"b", "123456"}}));
  EXPECT_EQ(open_zip(dir / "t.zip", small).error(), ReaderError::too_large);
}

TEST(Archive, BadFilesAreRefusedWithTheirKind) {
  TempDir dir;
  std::filesystem::create_directories(dir / "folder.epub");
  {
    std::ofstream(dir / "empty.epub");
    std::ofstream(dir / "junk.epub") << "this is not a zip archive at all";
  }
  EXPECT_EQ(open_zip(dir / "folder.epub").error(), ReaderError::io);
  EXPECT_EQ(open_zip(dir / "missing.epub").error(), ReaderError::io);
  EXPECT_EQ(open_zip(dir / "empty.epub").error(), ReaderError::corrupt);
  EXPECT_EQ(open_zip(dir / "junk.epub").error(), ReaderError::corrupt);
  EXPECT_EQ(archive_file_open((dir / "junk.epub").string(), 4).error(), ReaderError::too_large);
}

TEST(Archive, ReadsAreCappedAndNamesAreExact) {
  TempDir dir;
  std::string big(1 << 20, 'a');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 2654435761u) >> 13);
  ASSERT_TRUE(write_zip(dir / "a.zip", {{"OEBPS/a.txt", "hello"},
                                        {"big.bin", big, true},
                                        {"Story.FB2", "<x/>"},
                                        {"../evil.txt", "x"},
                                        {"secret.txt", "classified", false, true}}));
  auto archive = open_zip(dir / "a.zip");
  ASSERT_TRUE(archive.has_value());
  EXPECT_FALSE(archive_entry_index(*archive, "oebps/a.txt"));
  EXPECT_FALSE(archive_entry_index(*archive, "./OEBPS/a.txt"));
  auto a = archive_entry_index(*archive, "OEBPS/a.txt");
  ASSERT_TRUE(a);
  EXPECT_EQ(as_text(*archive_read_entry(*archive, *a, 100)), "hello");
  EXPECT_EQ(archive_read_entry(*archive, *a, 4).error(), ReaderError::too_large);
  EXPECT_EQ(archive_read_entry(*archive, *a, 0).error(), ReaderError::too_large);
  auto b = archive_entry_index(*archive, "big.bin");
  ASSERT_TRUE(b);
  EXPECT_EQ(archive_read_prefix(*archive, *b, 4096)->size(), 4096u);
  EXPECT_EQ(archive_read_prefix(*archive, *a, 4096)->size(), 5u);
  EXPECT_TRUE(archive_has_fb2_entry(*archive));
  auto s = archive_entry_index(*archive, "secret.txt");
  ASSERT_TRUE(s);
  EXPECT_TRUE(archive->entries()[*s].encrypted);
  EXPECT_EQ(archive_read_entry(*archive, *s, 100).error(), ReaderError::corrupt);
  // A "../" name is only ever a lookup key, never a path.
  EXPECT_TRUE(archive_entry_index(*archive, "../evil.txt"));
}

TEST(Paths, ResolveAndRefuse) {
  struct Case {
    std::string base, href;
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"OEBPS/Text", "../Images/a%20b.png", "OEBPS/Images/a b.png"},
      {"OEBPS/Text/", "a//./b", "OEBPS/Text/a/b"},
      {"OEBPS/Text", "../../../x", std::nullopt},
      {"", "http://example.com/x", std::nullopt},
      {"", "c:/x", std::nullopt},
      {"", "/etc/passwd", std::nullopt},
      {"", "a\\b", std::nullopt},
      {"", "a%2", std::nullopt},
      {"", "a%zz", std::nullopt},
      {"", "a%00b", std::nullopt},
      {"", "", std::nullopt},
      {"OEBPS", "", "OEBPS"},
      {"", "x/%2E%2E/%2E%2E/y", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.base + " + " + c.href);
    EXPECT_EQ(resolve_book_href(c.base, c.href), c.expected);
  }
  EXPECT_EQ(href_path_part("#note"), "");
  EXPECT_EQ(href_path_part("a.xhtml?x#y"), "a.xhtml");
}

TEST(Sniff, LeadingBytesOnly) {
  struct Case {
    std::string bytes;
    std::optional<std::string_view> type;
  };
  using namespace std::string_literals;
  const std::vector<Case> cases = {
      {"\x89PNG\r\n\x1A\n"s, "image/png"},
      {"\x89PNG\r\n\x1A"s, std::nullopt},
      {"\xFF\xD8\xFF"s, "image/jpeg"},
      {"GIF89a"s, "image/gif"},
      {"RIFF\0\0\0\0WEBP"s, "image/webp"},
      {"RIFF\0\0\0\0WAVE"s, std::nullopt},
      {""s, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(sniff_image_type(c.bytes), c.type);
}

std::string tree_text(const MarkupElement& e) { return element_text(e); }

TEST(Markup, LenientTree) {
  struct Case {
    std::string name;
    std::string input;
    bool html;
    std::string expected_text;  // all text of the result
    std::size_t root_children;
  };
  const std::vector<Case> cases = {
      {"stray < and &&", "<p>a < b && c</p>", false, "a < b && c", 1},
      {"html names", "<p>&nbsp;&eacute;&hellip;</p>", false, "\xC2\xA0\xC3\xA9\xE2\x80\xA6", 1},
      {"unknown names stay literal", "<p>&NBSP;&bogus;</p>", false, "&NBSP;&bogus;", 1},
      {"bad numeric refs dropped", "<p>&#0;&#xD800;&#65;</p>", false, "A", 1},
      {"br void in html", "<div><br>x</div>", true, "x", 2},
      {"br open without html", "<div><br>x</div>", false, "x", 1},
      {"misnested end", "<r><div><p>one</div>two</r>", false, "onetwo", 2},
      {"never-closed tag is text", "<p><foo bar></p>", false, "<foo bar>", 1},
      {"doctype with subset dropped", "<!DOCTYPE x [<!ENTITY a 'b'>]><p>t</p>", false, "t", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto tree = parse_markup_tree(c.input, ParseLimits{}, c.html);
    ASSERT_TRUE(tree.has_value());
    EXPECT_EQ(tree_text(*tree), c.expected_text);
    EXPECT_EQ(tree->children.size(), c.root_children);
  }
  std::string deep;
  for (int i = 0; i < 256; ++i) deep += "<div>";
  EXPECT_TRUE(parse_markup_tree(deep, ParseLimits{}, false).has_value());
  EXPECT_EQ(parse_markup_tree(deep + "<div>", ParseLimits{}, false).error(), ReaderError::too_large);
  EXPECT_EQ(parse_markup_tree("<!-- only -->", ParseLimits{}, false).error(), ReaderError::corrupt);
  auto attrs = parse_markup_tree("<a class='a' class='b' t='x\ny'/>", ParseLimits{}, false);
  ASSERT_TRUE(attrs.has_value());
  EXPECT_EQ(element_attr(*attrs, "class"), "a");
  EXPECT_EQ(element_attr(*attrs, "t"), "x y");
}

TEST(Markup, DecodesByBomOrDeclaration) {
  using namespace std::string_literals;
  EXPECT_EQ(decode_markup_bytes("<?xml version='1.0' encoding='windows-1252'?><a>\xE9</a>"s),
            "<?xml version='1.0' encoding='windows-1252'?><a>\xC3\xA9</a>");
  EXPECT_EQ(decode_markup_bytes("\xFF\xFE<\0a\0>\0"s), "<a>");
  EXPECT_EQ(decode_markup_bytes("<?xml encoding='UTF-16'?>\xC3\xA9"s), "<?xml encoding='UTF-16'?>\xC3\xA9");
  EXPECT_EQ(decode_markup_bytes("<meta encoding=><meta charset=koi8-r>\xC1"s),
            "<meta encoding=><meta charset=koi8-r>\xD0\xB0");
  EXPECT_EQ(decode_markup_bytes("a\xC3"s), "a\xEF\xBF\xBD");
}

TEST(Markup, DecodeViewBorrowsOnlyTextNeedingNoConversion) {
  using namespace std::string_literals;
  struct Case {
    std::string name, bytes;
    std::optional<std::size_t> borrowed_from;  // offset into the bytes when the view borrows them
  };
  const std::vector<Case> cases = {
      {"plain UTF-8", "<p>\xC3\xA9t\xC3\xA9</p>", 0},
      {"UTF-8 byte order mark", "\xEF\xBB\xBF<p>x</p>", 3},
      {"declared UTF-8", "<?xml version='1.0' encoding='utf-8'?><p/>", 0},
      {"empty", "", 0},
      {"malformed UTF-8", "<p>a\xC3</p>", std::nullopt},
      {"declared windows-1252", "<?xml version='1.0' encoding='windows-1252'?><a>\xE9</a>", std::nullopt},
      {"UTF-16LE mark", "\xFF\xFE<\0a\0>\0"s, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string storage;
    const std::string_view text = decode_markup_view(c.bytes, storage);
    EXPECT_EQ(text, decode_markup_bytes(c.bytes));
    if (c.borrowed_from) {
      EXPECT_EQ(text.data(), c.bytes.data() + *c.borrowed_from);
      EXPECT_TRUE(storage.empty());
    } else {
      EXPECT_EQ(text.data(), storage.data());
    }
  }
}

TEST(Markup, RepairAndRecoveryKeepTheirRules) {
  struct Case {
    std::string name;
    std::string input;
    std::optional<std::string> text;  // all text of the result; nothing: corrupt
    std::string attribute = {};       // the root's attribute t
  };
  const std::vector<Case> cases = {
      {"refused characters go, letters stay",
       "<r t=\"a\xEF\xBF\xBF"
       "b\x01\">x\x01y\xEF\xBF\xBE z \xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80</r>",
       "xy z \xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80", "ab"},
      {"unterminated processing instructions", "<r><? a <? b <p>t</p></r>", "? a ? b t"},
      {"unterminated comment and CDATA stay text", "<r><!-- a <![CDATA[ b <p>t</p></r>", "<!-- a <![CDATA[ b t"},
      {"terminated comment and CDATA", "<r><!-- a -->b<![CDATA[<c>]]></r>", "b<c>"},
      {"quoted brackets inside a doctype", "<!DOCTYPE x [<!ENTITY a \"]>\">]><r>t</r>", "t"},
      {"a doctype whose quote never closes", "<!DOCTYPE x \"abc><r>t</r>", std::nullopt},
      {"CR LF and lone CR", "<r t=\"a\r\nb\">1\r\n2\r3</r>", "1\n2\n3", "a b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto tree = parse_markup_tree(c.input, ParseLimits{}, false);
    if (!c.text) {
      ASSERT_FALSE(tree.has_value());
      EXPECT_EQ(tree.error(), ReaderError::corrupt);
      continue;
    }
    ASSERT_TRUE(tree.has_value());
    EXPECT_EQ(tree_text(*tree), *c.text);
    EXPECT_EQ(element_attr(*tree, "t").value_or(""), c.attribute);
  }
}

TEST(Archive, WholeReadsMatchTheEntryAtEverySize) {
  TempDir dir;
  std::vector<ZipEntry> entries;
  std::vector<std::string> datas;
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{65535}, std::size_t{65536}, std::size_t{65537},
                           std::size_t{(1u << 20) + 1}, std::size_t{5u << 20}}) {
    std::string data(size, 'a');
    // Scrambled bytes: deflating them stays under the ratio limit.
    for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<char>((i * 2654435761u) >> 13);
    for (bool deflate : {false, true}) entries.push_back({fmt_name(size, deflate), data, deflate});
  }
  ASSERT_TRUE(write_zip(dir / "a.zip", entries));
  auto from_file = open_zip(dir / "a.zip");
  ASSERT_TRUE(from_file.has_value());
  std::ifstream in(dir / "a.zip", std::ios::binary);
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto from_memory = archive_from_bytes(std::move(bytes), ArchiveLimits{});
  ASSERT_TRUE(from_memory.has_value());
  for (const BookArchive* archive : {&*from_file, &*from_memory}) {
    for (const ZipEntry& e : entries) {
      SCOPED_TRACE(e.name);
      const auto i = archive_entry_index(*archive, e.name);
      ASSERT_TRUE(i);
      auto whole = archive_read_entry(*archive, *i, e.data.size());
      ASSERT_TRUE(whole.has_value());
      EXPECT_TRUE(as_text(*whole) == e.data);
      if (!e.data.empty()) {
        EXPECT_EQ(archive_read_entry(*archive, *i, e.data.size() - 1).error(), ReaderError::too_large);
      }
      EXPECT_EQ(archive_read_prefix(*archive, *i, 3)->size(), std::min<std::size_t>(3, e.data.size()));
    }
  }
}

// Declared sizes are outside data: a read sized from a lie still answers
// only what the entry holds, or an error.
TEST(Archive, DeclaredSizesThatLieAreNotTrusted) {
  TempDir dir;
  ASSERT_TRUE(write_zip(dir / "a.zip", {{"a.txt", "hello"}}));
  std::ifstream in(dir / "a.zip", std::ios::binary);
  const std::string original((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::size_t central = original.find("PK\x01\x02");
  ASSERT_NE(central, std::string::npos);
  const auto patched = [&](std::uint32_t compressed, std::uint32_t size) {
    std::string zip = original;
    for (int k = 0; k < 4; ++k) {
      zip[central + 20 + k] = static_cast<char>((compressed >> (8 * k)) & 0xFF);
      zip[central + 24 + k] = static_cast<char>((size >> (8 * k)) & 0xFF);
    }
    return std::vector<std::uint8_t>(zip.begin(), zip.end());
  };
  struct Case {
    std::string name;
    std::uint32_t compressed, size;
  };
  const std::vector<Case> cases = {
      {"larger than the data", 5, 4096},
      {"compressed size beyond the archive", 1000000, 1000000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto archive = archive_from_bytes(patched(c.compressed, c.size), ArchiveLimits{});
    if (!archive) {
      EXPECT_EQ(archive.error(), ReaderError::corrupt);
      continue;
    }
    auto read = archive_read_entry(*archive, *archive_entry_index(*archive, "a.txt"), 1u << 20);
    if (read) {
      EXPECT_EQ(as_text(*read), "hello");
    } else {
      EXPECT_EQ(read.error(), ReaderError::corrupt);
    }
  }
}

TEST(EpubDocs, ContainerPackageAndEncryption) {
  const ArchiveLimits limits;
  EXPECT_EQ(opf_path_find("<container><rootfiles><rootfile full-path='a.opf' media-type='application/xhtml+xml'/>"
                          "</rootfiles></container>",
                          limits),
            "a.opf");
  EXPECT_EQ(opf_path_find("<container><rootfile full-path='x.opf'/><rootfile full-path='OEBPS/content.opf#x' "
                          "media-type='APPLICATION/OEBPS-PACKAGE+XML'/></container>",
                          limits),
            "OEBPS/content.opf");
  EXPECT_EQ(opf_path_find("<container/>", limits).error(), ReaderError::corrupt);
  EXPECT_EQ(opf_path_find("<container><rootfile full-path='../x.opf'/></container>", limits).error(),
            ReaderError::corrupt);

  auto package = opf_package_read(
      "<opf:package xmlns:opf='http://www.idpf.org/2007/opf' unique-identifier='uid' version='3.0'>"
      "<opf:metadata><dc:identifier id='uid'> urn:uuid:1 </dc:identifier></opf:metadata>"
      "<opf:manifest><opf:item id='c' href='Text/c.xhtml' href='other' media-type='application/xhtml+xml'/>"
      "<item id='bad' href='../../out.png'/></opf:manifest>"
      "<spine toc='ncx'><itemref idref='c'/><itemref/></spine>"
      "<guide><reference type='cover' href='Text/c.xhtml#top'/></guide></opf:package>",
      "OEBPS/content.opf", limits);
  ASSERT_TRUE(package.has_value());
  EXPECT_EQ(package->unique_identifier, "urn:uuid:1");
  ASSERT_EQ(package->items.size(), 1u);
  EXPECT_EQ(package->items[0].path, "OEBPS/Text/c.xhtml");
  ASSERT_EQ(package->itemrefs.size(), 1u);
  ASSERT_EQ(package->guide.size(), 1u);
  EXPECT_EQ(package->guide[0].fragment, "top");
  ASSERT_TRUE(package->metadata);
  EXPECT_TRUE(element_attr(*package->metadata, "xmlns:opf"));
  EXPECT_EQ(opf_package_read("<html/>", "a.opf", limits).error(), ReaderError::corrupt);

  const std::string fonts =
      "<encryption><EncryptedData><EncryptionMethod Algorithm='http://www.idpf.org/2008/embedding'/>"
      "<CipherData><CipherReference URI='f.otf'/></CipherData></EncryptedData>"
      "<EncryptedData><EncryptionMethod Algorithm='http://ns.adobe.com/pdf/enc#RC'/>"
      "<CipherData><CipherReference URI='f.otf'/></CipherData></EncryptedData></encryption>";
  auto obfuscated = epub_encryption_read(fonts, limits);
  ASSERT_TRUE(obfuscated.has_value());
  EXPECT_EQ(obfuscated->at("f.otf"), FontObfuscation::adobe);
  EXPECT_EQ(epub_encryption_read("<encryption><EncryptedData><EncryptionMethod "
                                 "Algorithm='http://www.w3.org/2001/04/xmlenc#aes128-cbc'/></EncryptedData>"
                                 "</encryption>",
                                 limits)
                .error(),
            ReaderError::drm);
  EXPECT_EQ(epub_encryption_read("<encryption><EncryptedKey/></encryption>", limits).error(), ReaderError::drm);
}

}  // namespace
}  // namespace tarno::reader
