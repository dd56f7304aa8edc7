#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <zlib.h>

#include "bookserve/bookserve_test_support.h"
#include "bookserve/serve.h"

namespace tarno::bookserve {
namespace {

using testing::epub_entries;
using testing::TempDir;
using testing::write_zip;
using testing::ZipEntry;

const std::string kHostile =
    "<?xml version=\"1.0\"?><!DOCTYPE html><html xmlns=\"http://www.w3.org/1999/xhtml\"><head>"
    "<script>steal()</script><link rel=\"stylesheet\" href=\"http://evil.example/x.css\"/>"
    "<meta http-equiv=\"refresh\" content=\"0;url=http://evil.example\"/></head>"
    "<body onload=\"steal()\"><h1 onclick=\"steal()\">Title</h1><p style=\"background:url(http://evil.example/t.png)\">"
    "Text &nbsp; <a href=\"javascript:steal()\">link</a> <a href=\"http://example.org/\">out</a>"
    "<img src=\"http://evil.example/i.png\"/><img src=\"images/a.png\"/></p>"
    "<iframe src=\"http://evil.example\"></iframe><svg onload=\"steal()\"><script>steal()</script></svg>"
    "<object data=\"http://evil.example/x.swf\"></object><form action=\"http://evil.example\"><input/></form>"
    "</body></html>";

// The served document holds no script, handler or remote reference.
void expect_clean(const std::string& body) {
  for (std::string_view bad : {"script", "steal", "onload", "onclick", "evil.example", "javascript", "iframe", "object",
                               "refresh", "<form", "<input"})
    EXPECT_EQ(body.find(bad), std::string::npos) << bad << " in " << body;
}

ReaderBook open_ok(const std::filesystem::path& path) {
  auto book = reader_book_open(path.string(), reader_book_limits());
  EXPECT_TRUE(book.has_value()) << (book ? "" : reader::reader_error_code(book.error()));
  return book ? std::move(*book) : ReaderBook{};
}

void serve_every_chapter(const ReaderBook& book) {
  ASSERT_FALSE(book.spine_paths.empty());
  for (const std::string& path : book.spine_paths) {
    SCOPED_TRACE(path);
    std::string encoded;
    percent_encode_path(path, true, encoded);
    auto doc = package_document_read(book, encoded);
    ASSERT_TRUE(doc.has_value()) << reader::reader_error_code(doc.error());
    EXPECT_EQ(doc->media_type, "application/xhtml+xml");
    EXPECT_EQ(doc->policy, std::string(kReaderContentPolicy));
    expect_clean(doc->body);
  }
}

TEST(ReaderBook, Epub2AndEpub3AreServedCleanChapterByChapter) {
  TempDir dir;
  for (std::string version : {"2.0", "3.0"}) {
    SCOPED_TRACE(version);
    const auto path = dir / ("book" + version + ".epub");
    ASSERT_TRUE(write_zip(path, epub_entries(version, {{"one.xhtml", kHostile}, {"two.xhtml", kHostile}})));
    const ReaderBook book = open_ok(path);
    EXPECT_EQ(book.spine_paths, (std::vector<std::string>{"OEBPS/one.xhtml", "OEBPS/two.xhtml"}));
    serve_every_chapter(book);
    auto css = package_document_read(book, "OEBPS/style.css");
    ASSERT_TRUE(css.has_value());
    EXPECT_EQ(css->body, "p {color: red;}h1 {margin: 0 ;}");
    auto ncx = package_document_read(book, "OEBPS/toc.ncx");
    ASSERT_TRUE(ncx.has_value());
    expect_clean(ncx->body);
    auto package = package_document_read(book, "OEBPS/content.opf");
    ASSERT_TRUE(package.has_value());
    EXPECT_EQ(package->body.find("onclick"), std::string::npos);
    EXPECT_NE(package->body.find("<meta name=\"cover\" content=\"img\"></meta>"), std::string::npos);
    auto container = package_document_read(book, "META-INF/container.xml");
    ASSERT_TRUE(container.has_value());
    EXPECT_NE(container->body.find("full-path=\"OEBPS/content.opf\""), std::string::npos);
  }
}

TEST(ReaderBook, Fb2IsConvertedAndServedClean) {
  TempDir dir;
  const std::string fb2 =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?><FictionBook xmlns=\"http://www.gribuser.ru/xml/fictionbook/2.0\" "
      "xmlns:l=\"http://www.w3.org/1999/xlink\"><description><title-info><book-title>T</book-title>"
      "</title-info></description><body><section><title><p>One</p></title><p>Hello <script "
      "src=\"http://evil.example/s.js\"></script>"
      "<a l:href=\"javascript:steal()\">x</a></p></section><section><p onclick=\"steal()\">Two</p></section></body>"
      "</FictionBook>";
  const auto path = dir / "book.fb2";
  std::ofstream(path) << fb2;
  const ReaderBook book = open_ok(path);
  EXPECT_TRUE(book.from_fb2);
  EXPECT_EQ(book.spine_paths.size(), 2u);
  serve_every_chapter(book);
  // The same text without a name that says FB2 is still recognised.
  const auto plain = dir / "book.txt";
  std::ofstream(plain) << fb2;
  EXPECT_TRUE(reader_book_open(plain.string(), reader_book_limits()).has_value());
}

TEST(ReaderBook, RefusesWhatItCannotServe) {
  TempDir dir;
  struct Case {
    std::string name;
    std::vector<ZipEntry> entries;
    ReaderError error;
  };
  auto with = [](std::vector<ZipEntry> e, ZipEntry extra) {
    e.push_back(std::move(extra));
    return e;
  };
  const auto base = epub_entries("3.0", {{"a.xhtml", "<p>x</p>"}});
  const std::vector<Case> cases = {
      {"rights marker", with(base, {"META-INF/rights.xml", "<rights/>"}), ReaderError::drm},
      {"real encryption",
       with(base,
            {"META-INF/encryption.xml",
             "<encryption><EncryptedData><EncryptionMethod Algorithm=\"http://www.w3.org/2001/04/xmlenc#aes128-cbc\"/>"
             "<CipherData><CipherReference URI=\"OEBPS/a.xhtml\"/></CipherData></EncryptedData></encryption>"}),
       ReaderError::drm},
      {"no container", {{"a.txt", "x"}}, ReaderError::unsupported},
      {"container without package",
       {{"META-INF/container.xml", "<container><rootfiles><rootfile full-path=\"x.opf\"/></rootfiles></container>"}},
       ReaderError::corrupt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = dir / "b.epub";
    ASSERT_TRUE(write_zip(path, c.entries));
    auto book = reader_book_open(path.string(), reader_book_limits());
    ASSERT_FALSE(book.has_value());
    EXPECT_EQ(book.error(), c.error);
  }
  const auto text = dir / "notes.epub";
  std::ofstream(text) << "just text";
  EXPECT_EQ(reader_book_open(text.string(), reader_book_limits()).error(), ReaderError::unsupported);
  EXPECT_EQ(reader_book_open((dir / "missing.epub").string(), reader_book_limits()).error(), ReaderError::io);
  EXPECT_EQ(reader_book_open(dir.path().string(), reader_book_limits()).error(), ReaderError::io);
}

TEST(Serve, RequestPathsAreCheckedBeforeAnyLookup) {
  TempDir dir;
  auto entries = epub_entries("3.0", {{"Text/ch 1.xhtml", "<p>x</p>"}});
  entries.push_back({"OEBPS/fake.xhtml", testing::tiny_png()});
  entries.push_back({"OEBPS/images/fake.png", "<html>not an image</html>"});
  // Manifest them too.
  for (auto& e : entries)
    if (e.name == "OEBPS/content.opf") {
      const std::string extra =
          "<item id=\"f1\" href=\"fake.xhtml\" media-type=\"application/xhtml+xml\"/>"
          "<item id=\"f2\" href=\"images/fake.png\" media-type=\"image/png\"/>";
      e.data.insert(e.data.find("</manifest>"), extra);
    }
  const auto path = dir / "b.epub";
  ASSERT_TRUE(write_zip(path, entries));
  const ReaderBook book = open_ok(path);
  struct Case {
    std::string path;
    std::optional<ReaderError> error;
  };
  const std::vector<Case> cases = {
      {"OEBPS/Text/ch%201.xhtml", std::nullopt},
      {"OEBPS/Text/ch%25201.xhtml", std::nullopt},  // escaped twice: decoded a second time
      {"../OEBPS/Text/ch%201.xhtml", ReaderError::forbidden},
      {"OEBPS/../OEBPS/style.css", ReaderError::forbidden},
      {"%2E%2E/secret", ReaderError::forbidden},
      {"%252E%252E/secret", ReaderError::forbidden},  // double-encoded traversal
      {"%2Fetc%2Fpasswd", ReaderError::forbidden},
      {"OEBPS%5Cstyle.css", ReaderError::forbidden},
      {"C:/x", ReaderError::forbidden},
      {"OEBPS/%zz", ReaderError::forbidden},
      {"OEBPS/%C3", ReaderError::forbidden},
      {"OEBPS/a%00b", ReaderError::forbidden},
      {std::string(3073, 'a'), ReaderError::forbidden},
      {"OEBPS/missing.xhtml", ReaderError::not_found},
      {"mimetype", ReaderError::not_found},
      {"oebps/style.css", ReaderError::not_found},
      {"OEBPS/fake.xhtml", ReaderError::forbidden},       // a PNG behind a chapter name
      {"OEBPS/images/fake.png", ReaderError::forbidden},  // markup behind an image name
      {"OEBPS/images/a.png", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.substr(0, 60));
    auto doc = package_document_read(book, c.path);
    if (c.error) {
      ASSERT_FALSE(doc.has_value());
      EXPECT_EQ(doc.error(), *c.error);
    } else {
      EXPECT_TRUE(doc.has_value()) << reader::reader_error_code(doc.error());
    }
  }
}

TEST(Serve, ObfuscatedFontsAreRestored) {
  TempDir dir;
  auto entries = epub_entries("3.0", {{"a.xhtml", "<p>x</p>"}});
  std::string font = std::string("OTTO") + std::string(2000, 'f');
  // IDPF key of the unique identifier: SHA-1 of the identifier text.
  const std::string uid = "urn:uuid:12345678-1234-1234-1234-123456789abc";
  unsigned char key[20];
  SHA1(reinterpret_cast<const unsigned char*>(uid.data()), uid.size(), key);
  std::string mangled = font;
  for (std::size_t i = 0; i < 1040; ++i) mangled[i] = static_cast<char>(mangled[i] ^ key[i % 20]);
  entries.push_back({"OEBPS/f.otf", mangled});
  entries.push_back({"META-INF/encryption.xml",
                     "<encryption xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\"><EncryptedData>"
                     "<EncryptionMethod Algorithm=\"http://www.idpf.org/2008/embedding\"/><CipherData>"
                     "<CipherReference URI=\"OEBPS/f.otf\"/></CipherData></EncryptedData></encryption>"});
  for (auto& e : entries)
    if (e.name == "OEBPS/content.opf")
      e.data.insert(e.data.find("</manifest>"), "<item id=\"f\" href=\"f.otf\" media-type=\"font/otf\"/>");
  const auto path = dir / "b.epub";
  ASSERT_TRUE(write_zip(path, entries));
  const ReaderBook book = open_ok(path);
  auto doc = package_document_read(book, "OEBPS/f.otf");
  ASSERT_TRUE(doc.has_value()) << reader::reader_error_code(doc.error());
  EXPECT_EQ(doc->body, font);
  EXPECT_EQ(doc->media_type, "font/otf");
}

// ---- ZIP limits on hostile archives, with entries written byte by byte ----

struct RawEntry {
  std::string name;
  std::string data;            // stored as given (compressed data when method 8)
  std::uint32_t declared = 0;  // uncompressed size written in the headers
  std::uint16_t method = 0;
  std::uint8_t host = 3;  // 3 Unix, 0 MS-DOS
  std::uint32_t mode = 0100644;
};

void put16(std::string& s, std::uint16_t v) {
  s.push_back(static_cast<char>(v & 255)), s.push_back(static_cast<char>(v >> 8));
}
void put32(std::string& s, std::uint32_t v) {
  put16(s, static_cast<std::uint16_t>(v)), put16(s, static_cast<std::uint16_t>(v >> 16));
}

std::string raw_zip(const std::vector<RawEntry>& entries) {
  std::string out, central;
  for (const RawEntry& e : entries) {
    const std::uint32_t offset = static_cast<std::uint32_t>(out.size());
    const auto crc = static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(e.data.data()), static_cast<uInt>(e.data.size())));
    put32(out, 0x04034b50), put16(out, 20), put16(out, 0), put16(out, e.method), put32(out, 0), put32(out, crc);
    put32(out, static_cast<std::uint32_t>(e.data.size())), put32(out, e.declared),
        put16(out, static_cast<std::uint16_t>(e.name.size())), put16(out, 0);
    out += e.name + e.data;
    put32(central, 0x02014b50), put16(central, static_cast<std::uint16_t>(e.host << 8 | 20)), put16(central, 20),
        put16(central, 0);
    put16(central, e.method), put32(central, 0), put32(central, crc),
        put32(central, static_cast<std::uint32_t>(e.data.size()));
    put32(central, e.declared), put16(central, static_cast<std::uint16_t>(e.name.size())), put16(central, 0),
        put16(central, 0);
    put16(central, 0), put16(central, 0), put32(central, e.mode << 16), put32(central, offset);
    central += e.name;
  }
  const auto at = static_cast<std::uint32_t>(out.size());
  out += central;
  put32(out, 0x06054b50), put16(out, 0), put16(out, 0), put16(out, static_cast<std::uint16_t>(entries.size()));
  put16(out, static_cast<std::uint16_t>(entries.size())), put32(out, static_cast<std::uint32_t>(central.size())),
      put32(out, at), put16(out, 0);
  return out;
}

std::string raw_deflate(const std::string& data) {
  z_stream z{};
  deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, data.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

TEST(ZipLimits, HostileArchivesAreRefusedOrCapped) {
  const BookLimits limits = reader_book_limits();
  auto open = [&](const std::string& bytes) {
    return reader::archive_from_bytes(std::vector<std::uint8_t>(bytes.begin(), bytes.end()), limits);
  };
  EXPECT_EQ(open(raw_zip({{"a", "x", 1}, {"a", "y", 1}})).error(), ReaderError::corrupt);  // duplicate names
  auto links = open(raw_zip({{"link", "/etc/passwd", 11, 0, 3, 0120777}, {"dos", "x", 1, 0, 0, 0120777}}));
  ASSERT_TRUE(links.has_value());
  EXPECT_FALSE(links->entry_index("link").has_value());  // a Unix symbolic link is never served
  EXPECT_TRUE(links->entry_index("dos").has_value());
  // Declared 2 MiB in 1 compressed byte: over the ratio before anything inflates.
  EXPECT_EQ(open(raw_zip({{"bomb", "x", 2u << 20}})).error(), ReaderError::too_large);
  // Declares 10 bytes but inflates to 4 MiB: the read stops at its limit.
  const std::string zeros(4u << 20, '\0');
  auto liar = open(raw_zip({{"liar", raw_deflate(zeros), 10, 8}}));
  ASSERT_TRUE(liar.has_value()) << reader::reader_error_code(liar.error());
  auto read = reader::archive_read_entry(*liar, 0, limits.max_entry_bytes);
  if (read) {
    EXPECT_LE(read->size(), 10u);
  } else {
    EXPECT_TRUE(read.error() == ReaderError::too_large || read.error() == ReaderError::corrupt);
  }
}

}  // namespace
}  // namespace tarno::bookserve
