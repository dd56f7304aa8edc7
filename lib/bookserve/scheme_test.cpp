#include <fcntl.h>

#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "bookserve/bookserve_test_support.h"
#include "bookserve/cover_scheme.h"
#include "bookserve/panels.h"
#include "bookserve/scheme.h"
#include "bookserve/serve.h"

namespace tarno::bookserve {
namespace {

using testing::TempDir;
using testing::write_zip;

const std::string kId = "0123456789abcdef0123456789abcdef";
const std::string kWindow = "reader-" + kId;

std::string header(const SchemeAnswer& a, std::string_view name) {
  for (const auto& [n, v] : a.headers)
    if (n == name) return v;
  return "<none>";
}

struct Fixture {
  TempDir dir;
  SessionBook book;
  BookSchemeContext context;
  Fixture() {
    context.session_book = [this](std::string_view id) -> std::optional<SessionBook> {
      if (id != kId) return std::nullopt;
      return book;
    };
    context.user_font = [](std::string_view id) -> std::optional<UserFont> {
      if (id != "00112233aabbccdd") return std::nullopt;
      return UserFont{"wOF2font", "font/woff2"};
    };
    context.page_url = [](std::string_view window) -> std::optional<std::string> {
      if (window.starts_with("reader-")) return std::string("tarno://localhost/reader.html");
      return std::nullopt;
    };
  }
  SchemeAnswer get(const std::string& rest, std::string window = kWindow, std::string method = "GET",
                   Headers headers = {}) {
    return reader_scheme_handle(
        context, SchemeCall{method, "tabook://localhost/" + rest, std::move(window), std::move(headers)});
  }
};

TEST(BookScheme, AnswersOnlyTheSessionsOwnWindow) {
  Fixture f;
  ASSERT_TRUE(write_zip(f.dir / "b.epub", testing::epub_entries("3.0", {{"a.xhtml", "<p onclick=\"x()\">x</p>"}})));
  auto book = reader_book_open((f.dir / "b.epub").string(), reader_book_limits());
  ASSERT_TRUE(book.has_value());
  f.book = std::make_shared<const ReaderBook>(std::move(*book));
  struct Case {
    std::string name, rest, window, method;
    int status;
  };
  const std::string other = "reader-ffffffffffffffffffffffffffffffff";
  const std::vector<Case> cases = {
      {"chapter", kId + "/OEBPS/a.xhtml", kWindow, "GET", 200},
      {"head", kId + "/OEBPS/a.xhtml", kWindow, "HEAD", 200},
      {"post", kId + "/OEBPS/a.xhtml", kWindow, "POST", 404},
      {"another reader window", kId + "/OEBPS/a.xhtml", other, "GET", 404},
      {"main window", kId + "/OEBPS/a.xhtml", "main", "GET", 404},
      {"base url", kId + "/", kWindow, "GET", 404},
      {"base url without slash", kId, kWindow, "GET", 404},
      {"upper-case id", "0123456789ABCDEF0123456789abcdef/OEBPS/a.xhtml", "reader-0123456789ABCDEF0123456789abcdef",
       "GET", 404},
      {"short id", kId.substr(1) + "/OEBPS/a.xhtml", "reader-" + kId.substr(1), "GET", 404},
      {"traversal", kId + "/../OEBPS/a.xhtml", kWindow, "GET", 403},
      {"encoded traversal", kId + "/%2e%2e/etc/passwd", kWindow, "GET", 403},
      {"double encoding", kId + "/%252e%252e/x", kWindow, "GET", 403},
      {"unknown entry", kId + "/OEBPS/none.xhtml", kWindow, "GET", 404},
      {"query ignored", kId + "/OEBPS/a.xhtml?x=1", kWindow, "GET", 200},
      {"font", kId + "/__tarno_font__/00112233aabbccdd", kWindow, "GET", 200},
      {"unknown font", kId + "/__tarno_font__/0011223344556677", kWindow, "GET", 404},
      {"path of 4097 bytes", kId + "/" + std::string(4096 - 33, 'a'), kWindow, "GET", 404},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SchemeAnswer a = f.get(c.rest, c.window, c.method);
    EXPECT_EQ(a.status, c.status);
    EXPECT_EQ(a.headers.front(), (std::pair<std::string, std::string>{"X-Content-Type-Options", "nosniff"}));
    if (c.status != 200) {
      EXPECT_EQ(a.headers.size(), 1u);
    }
    if (c.method == "HEAD") {
      EXPECT_TRUE(a.body.empty());
    }
  }
  const SchemeAnswer chapter = f.get(kId + "/OEBPS/a.xhtml");
  EXPECT_EQ(header(chapter, "Content-Security-Policy"), std::string(kReaderContentPolicy));
  EXPECT_EQ(header(chapter, "Cache-Control"), "no-store");
  EXPECT_EQ(chapter.body.find("onclick"), std::string::npos);
  EXPECT_EQ(header(chapter, "Access-Control-Allow-Origin"), "*");
  EXPECT_EQ(header(f.get(kId + "/OEBPS/a.xhtml", kWindow, "GET", {{"Origin", "null"}}), "Access-Control-Allow-Origin"),
            "null");
  EXPECT_EQ(header(f.get(kId + "/OEBPS/a.xhtml", kWindow, "GET", {{"Origin", "tarno://localhost"}}),
                   "Access-Control-Allow-Origin"),
            "tarno://localhost");
  EXPECT_EQ(header(f.get(kId + "/OEBPS/a.xhtml", kWindow, "GET", {{"Origin", "http://evil.example"}}),
                   "Access-Control-Allow-Origin"),
            "<none>");
  f.book = std::monostate{};  // a session whose book failed still serves fonts
  EXPECT_EQ(f.get(kId + "/OEBPS/a.xhtml").status, 404);
  EXPECT_EQ(f.get(kId + "/__tarno_font__/00112233aabbccdd").status, 200);
}

TEST(BookScheme, ComicPagesAreSniffedAndServed) {
  Fixture f;
  const std::string page = testing::tiny_png();
  ASSERT_TRUE(write_zip(
      f.dir / "c.cbz",
      {{"10.png", page},
       {"2.png", page},
       {"1.png", page},
       {"notes.txt", "x"},
       {"__MACOSX/._1.png", page},
       {"ComicInfo.xml",
        "<ComicInfo><Manga>YesAndRightToLeft</Manga><Pages><Page Image=\"+1\" "
        "Type=\"FrontCover\" DoublePage=\"true\"/><Page Image=\"9\" DoublePage=\"1\"/></Pages></ComicInfo>"}}));
  auto comic = comic_archive_open((f.dir / "c.cbz").string(), comic_book_limits());
  ASSERT_TRUE(comic.has_value()) << reader::reader_error_code(comic.error());
  ASSERT_EQ(comic->pages.size(), 3u);
  EXPECT_EQ(comic->pages[0].name, "1.png");
  EXPECT_EQ(comic->pages[2].name, "10.png");
  EXPECT_TRUE(comic->right_to_left);
  EXPECT_EQ(comic->front_cover, 1u);
  EXPECT_EQ(comic->double_pages, std::vector<std::uint64_t>{1});
  f.book = std::make_shared<const ComicBook>(std::move(*comic));
  for (const auto& [rest, status] : std::vector<std::pair<std::string, int>>{{"page/0", 200},
                                                                             {"page/002", 200},
                                                                             {"page/3", 404},
                                                                             {"page/", 404},
                                                                             {"page/+1", 404},
                                                                             {"page/1a", 404},
                                                                             {"page/18446744073709551616", 404},
                                                                             {"OEBPS/a.xhtml", 404}}) {
    SCOPED_TRACE(rest);
    const SchemeAnswer a = f.get(kId + "/" + rest);
    EXPECT_EQ(a.status, status);
    if (status == 200) {
      EXPECT_EQ(header(a, "Content-Type"), "image/png");
      EXPECT_EQ(a.body, page);
    }
  }
}

TEST(Comic, BadArchivesAreRefused) {
  TempDir dir;
  std::ofstream(dir / "three") << "PK\x03";
  std::ofstream(dir / "rar.cbz") << "Rar!\x1A\x07\x01\x00";
  ASSERT_TRUE(write_zip(dir / "text.cbz", {{"a.txt", "hello"}}));
  ASSERT_TRUE(write_zip(dir / "locked.cbz", {{"1.png", testing::tiny_png(), false, true}}));
  struct Case {
    std::string file;
    ReaderError error;
  };
  for (const Case& c : std::vector<Case>{{"three", ReaderError::unsupported},
                                         {"rar.cbz", ReaderError::unsupported},
                                         {"text.cbz", ReaderError::corrupt},
                                         {"locked.cbz", ReaderError::drm},
                                         {"missing.cbz", ReaderError::io}}) {
    SCOPED_TRACE(c.file);
    auto comic = comic_archive_open((dir / c.file).string(), comic_book_limits());
    ASSERT_FALSE(comic.has_value());
    EXPECT_EQ(comic.error(), c.error);
  }
}

TEST(Panels, CutsAlongGutters) {
  // 200 x 300 white page with two ink panels one above the other.
  const std::uint32_t w = 200, h = 300;
  std::vector<std::uint8_t> px(w * h, 255);
  auto box = [&](std::uint32_t x0, std::uint32_t y0, std::uint32_t x1, std::uint32_t y1) {
    for (std::uint32_t y = y0; y < y1; ++y)
      for (std::uint32_t x = x0; x < x1; ++x) px[y * w + x] = 0;
  };
  box(10, 10, 190, 140);
  box(10, 160, 190, 290);
  const GreyImage img{px, w, h};
  const auto [level, match] = page_background(img);
  EXPECT_EQ(level, 255);
  EXPECT_FLOAT_EQ(match, 1.0f);
  auto panels = comic_page_panels(img, level, false);
  ASSERT_EQ(panels.size(), 2u);
  EXPECT_LT(panels[0].top, panels[1].top);
  // Side by side: left to right, and right to left for manga.
  std::fill(px.begin(), px.end(), 255);
  box(10, 10, 95, 290);
  box(105, 10, 190, 290);
  const GreyImage side{px, w, h};
  auto ltr = comic_page_panels(side, 255, false);
  auto rtl = comic_page_panels(side, 255, true);
  ASSERT_EQ(ltr.size(), 2u);
  ASSERT_EQ(rtl.size(), 2u);
  EXPECT_LT(ltr[0].left, ltr[1].left);
  EXPECT_GT(rtl[0].left, rtl[1].left);
  auto crop = page_crop_box(side);
  ASSERT_TRUE(crop.has_value());
  EXPECT_NEAR(crop->left, 10.0f / 200 - 0.005f, 1e-4);
  // A blank page has no panels and no crop.
  const GreyImage blank{std::vector<std::uint8_t>(w * h, 255), w, h};
  EXPECT_TRUE(comic_page_panels(blank, 255, false).empty());
  EXPECT_FALSE(page_crop_box(blank).has_value());
  auto small = grey_downscale(std::vector<std::uint8_t>(1280 * 1920, 128), 1280, 1920);
  ASSERT_TRUE(small.has_value());
  EXPECT_EQ(small->width, 426u);
  EXPECT_EQ(small->height, 640u);
}

TEST(PdfRanges, ServeSingleRangesCappedInSize) {
  Fixture f;
  std::string content(100, 'x');
  content.replace(0, 5, "%PDF-");
  const auto path = f.dir / "b.pdf";
  std::ofstream(path) << content;
  auto pdf = std::make_shared<PdfBook>();
  pdf->fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  pdf->size = content.size();
  f.book = std::shared_ptr<const PdfBook>(pdf);
  struct Case {
    std::optional<std::string> range;
    int status;
    std::string content_range;
    std::size_t body;
  };
  const std::vector<Case> cases = {
      {std::nullopt, 200, "<none>", 100},
      {"bytes=0-", 206, "bytes 0-99/100", 100},
      {"bytes=-500", 206, "bytes 0-99/100", 100},
      {"bytes=100-", 416, "bytes */100", 0},
      {"bytes=5-2", 416, "bytes */100", 0},
      {"bytes=0-1,5-6", 416, "bytes */100", 0},
      {"Bytes=0-1", 416, "bytes */100", 0},
      {"bytes=5", 416, "bytes */100", 0},
      {"bytes=-0", 416, "bytes */100", 0},
      {"bytes=a-b", 416, "bytes */100", 0},
      {" bytes= 10 - 20 ", 206, "bytes 10-20/100", 11},
      {"bytes=0-99999999999", 206, "bytes 0-99/100", 100},
      {"bytes=000000000000000000001-2", 416, "bytes */100", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.range.value_or("none"));
    Headers h;
    if (c.range) h.emplace_back("Range", *c.range);
    const SchemeAnswer a = f.get(kId + "/book.pdf", kWindow, "GET", h);
    EXPECT_EQ(a.status, c.status);
    EXPECT_EQ(header(a, "Content-Range"), c.content_range);
    EXPECT_EQ(a.body.size(), c.body);
  }
  EXPECT_EQ(f.get(kId + "/book.PDF").status, 404);
  EXPECT_EQ(f.get(kId + "/book.pdf/").status, 404);
  const SchemeAnswer head = f.get(kId + "/book.pdf", kWindow, "HEAD", {{"Range", "bytes=0-9"}});
  EXPECT_EQ(head.status, 206);
  EXPECT_TRUE(head.body.empty());
  // A file that shrank after opening answers 500, never a short range.
  std::ofstream(path, std::ios::trunc) << "%PDF-";
  EXPECT_EQ(f.get(kId + "/book.pdf", kWindow, "GET", {{"Range", "bytes=0-50"}}).status, 500);
}

TEST(PdfRanges, LargeRequestsAreCapped) {
  Fixture f;
  const auto path = f.dir / "big.pdf";
  { std::ofstream(path) << "%PDF-" << std::string(kPdfRangeCap + 1000, 'x'); }
  auto pdf = std::make_shared<PdfBook>();
  pdf->fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  pdf->size = kPdfRangeCap + 1005;
  f.book = std::shared_ptr<const PdfBook>(pdf);
  const SchemeAnswer whole = f.get(kId + "/book.pdf");
  EXPECT_EQ(whole.status, 206);
  EXPECT_EQ(whole.body.size(), kPdfRangeCap);
  EXPECT_EQ(header(whole, "Content-Range"), fmt::format("bytes 0-{}/{}", kPdfRangeCap - 1, kPdfRangeCap + 1005));
}

TEST(CoverScheme, MainWindowOnlyWithAThumbnailCache) {
  TempDir dir;
  const std::string hash(64, 'a');
  const auto file = dir / "thumb.jpg";
  std::ofstream(file) << "\xFF\xD8\xFFjpeg";
  int disk = 0;
  CoverLocator locate = [&](CoverSize size, std::string_view h) -> std::optional<CoverFile> {
    ++disk;
    if (h != hash) return std::nullopt;
    return CoverFile{file.string(), size == CoverSize::thumb ? "image/jpeg" : "image/png"};
  };
  CoverCache cache;
  auto call = [](std::string path, std::string window = "main", std::string method = "GET") {
    return SchemeCall{method, "tbcover://localhost" + path, window, {}};
  };
  EXPECT_EQ(cover_scheme_handle(call("/thumb/" + hash, "reader-" + std::string(32, 'a')), cache, locate).status, 403);
  for (std::string bad :
       {"/thumb/" + std::string(64, 'A'), "/thumb/" + std::string(63, 'a'), "/thumbs/" + hash, "/thumb/" + hash + "/"})
    EXPECT_EQ(cover_scheme_handle(call(bad), cache, locate).status, 404) << bad;
  EXPECT_EQ(cover_scheme_handle(call("/thumb/" + hash), cache, locate).status, 200);
  const int reads = disk;
  const SchemeAnswer hit = cover_scheme_handle(call("/thumb/" + hash, "main", "HEAD"), cache, locate);
  EXPECT_EQ(hit.status, 200);
  EXPECT_TRUE(hit.body.empty());
  EXPECT_EQ(disk, reads);  // answered from memory
  const std::string missing(64, 'b');
  EXPECT_EQ(cover_scheme_handle(call("/thumb/" + missing), cache, locate).status, 404);
  EXPECT_EQ(cover_scheme_handle(call("/thumb/" + missing), cache, locate).status, 404);
  EXPECT_EQ(disk, reads + 1);  // the second miss is known
  cache.forget_missing();
  EXPECT_EQ(cover_scheme_handle(call("/thumb/" + missing), cache, locate).status, 404);
  EXPECT_EQ(disk, reads + 2);
  // Size limits of the cache.
  CoverCache sized;
  sized.insert("x", std::string(CoverCache::kMaxEntry, 'x'));
  sized.insert("y", std::string(CoverCache::kMaxEntry + 1, 'y'));
  EXPECT_TRUE(sized.hit("x").has_value());
  EXPECT_FALSE(sized.hit("y").has_value());
  for (int i = 0; i < 40; ++i) sized.insert("k" + std::to_string(i), std::string(CoverCache::kMaxEntry, 'k'));
  EXPECT_LE(sized.bytes(), CoverCache::kMaxBytes);
  EXPECT_FALSE(sized.hit("x").has_value());
}

}  // namespace
}  // namespace tarno::bookserve
