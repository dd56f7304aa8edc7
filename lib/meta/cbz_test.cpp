#include <png.h>
#include <zip.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "meta/cbz.h"

namespace tarno::meta {
namespace {

namespace fs = std::filesystem;

std::string png(std::uint32_t w, std::uint32_t h) {
  std::vector<std::uint8_t> px(static_cast<std::size_t>(w) * h * 4, 200);
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = w;
  image.height = h;
  image.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  png_image_write_to_memory(&image, nullptr, &size, 0, px.data(), 0, nullptr);
  std::string out(size, '\0');
  png_image_write_to_memory(&image, out.data(), &size, 0, px.data(), 0, nullptr);
  out.resize(size);
  return out;
}

struct Entry {
  std::string name;
  std::string data;
  bool encrypted = false;
};

class CbzTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("cbz_test_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string zip(const std::string& name, const std::vector<Entry>& entries) {
    const fs::path p = dir_ / name;
    int err = 0;
    zip_t* z = zip_open(p.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    for (const Entry& e : entries) {
      if (!e.name.empty() && e.name.back() == '/') {
        zip_dir_add(z, e.name.c_str(), 0);
        continue;
      }
      const zip_int64_t i = zip_file_add(z, e.name.c_str(), zip_source_buffer(z, e.data.data(), e.data.size(), 0), 0);
      if (e.encrypted) zip_file_set_encryption(z, static_cast<zip_uint64_t>(i), ZIP_EM_AES_256, "secret");
    }
    zip_close(z);
    return p.string();
  }
  std::string write(const std::string& name, const std::string& bytes) {
    std::ofstream(dir_ / name, std::ios::binary) << bytes;
    return (dir_ / name).string();
  }
  fs::path dir_;
};

// Text that does not compress, so the archive's ratio check stays quiet.
std::string letters(std::size_t n) {
  std::string s(n, 'a');
  std::uint32_t x = 12345;
  for (char& c : s) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>('a' + (x >> 16) % 26);
  }
  return s;
}

std::string cover_of(const ComicScan& scan) {
  if (!scan.meta.cover) return {};
  return {scan.meta.cover->bytes.begin(), scan.meta.cover->bytes.end()};
}

TEST(ComicNames, NaturalOrder) {
  struct Case {
    std::string a, b;
    int want;
  };
  const std::vector<Case> cases = {
      {"page2.jpg", "page10.jpg", -1},
      {"Page 3.jpg", "page 3.jpg", -1},
      {"01.jpg", "1.jpg", -1},
      {"a.jpg", "a1.jpg", -1},
      {"01", "1", -1},
      {"a", "a1", -1},
      {"\xC3\x84"
       "2",
       "\xC3\xA4"
       "10",
       -1},
      {"same", "same", 0},
      {"b", "A", 1},
      {"007", "7", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.a + " vs " + c.b);
    EXPECT_EQ(page_name_compare(c.a, c.b), c.want);
    EXPECT_EQ(page_name_compare(c.b, c.a), -c.want);
  }
}

TEST(ComicNames, EntryTests) {
  struct Case {
    std::string name;
    bool ignored;
    bool comicinfo;
    std::size_t depth;
  };
  const std::vector<Case> cases = {
      {"__MACOSX/._page1.jpg", true, false, 0},
      {".DS_Store", true, false, 0},
      {"Thumbs.db", true, false, 0},
      {"dir/desktop.ini", true, false, 0},
      {"folder/", true, false, 0},
      {"/abs.jpg", true, false, 0},
      {"a//b.jpg", true, false, 0},
      {"bad\x01.jpg", true, false, 0},
      {"page.jpg", false, false, 1},
      {"ComicInfo.xml", false, true, 1},
      {"issue/comicinfo.XML", false, true, 2},
      {"a/b/ComicInfo.xml", false, false, 3},
      {"x/ComicInfo.xml.bak", false, false, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(archive_entry_ignored(c.name), c.ignored);
    EXPECT_EQ(comicinfo_entry_match(c.name), std::make_pair(c.comicinfo, c.depth));
  }
}

TEST_F(CbzTest, ListsPagesAndTakesTheFirstAsCover) {
  const std::string p1 = png(4, 4), p2 = png(5, 5), p10 = png(6, 6);
  const ComicScan scan = comic_cover_extract(zip("a.cbz", {{"Page10.png", p10},
                                                           {"page2.png", p2},
                                                           {"page1.png", p1},
                                                           {"__MACOSX/._page1.jpg", p1},
                                                           {".DS_Store", "x"},
                                                           {"Thumbs.db", p1},
                                                           {"folder/", ""},
                                                           {"notes.txt", "hi"}}));
  EXPECT_FALSE(scan.meta.failure);
  EXPECT_EQ(scan.page_count, 3u);
  EXPECT_EQ(cover_of(scan), p1);
  EXPECT_EQ(scan.meta.cover->media_type, "image/png");
}

TEST_F(CbzTest, UsesComicInfoAndItsFrontCover) {
  const std::string pages[] = {png(4, 4), png(5, 5), png(6, 6)};
  auto info = [](const std::string& title, const std::string& image) {
    return "<ComicInfo><Title>" + title + "</Title><Manga>Yes</Manga><Pages><Page Image=\"" + image +
           "\" Type=\"FrontCover\"/></Pages></ComicInfo>";
  };
  struct Case {
    const char* name;
    std::vector<Entry> extra;
    std::optional<std::string> title;
    std::string cover;
  };
  const std::vector<Case> cases = {
      {"root wins over a folder",
       {{"issue/ComicInfo.xml", info("Deep", "0")}, {"ComicInfo.xml", info("Root", "2")}},
       "Root",
       pages[2]},
      {"first in natural order",
       {{"b/ComicInfo.xml", info("B", "0")}, {"a/comicinfo.xml", info("A", "1")}},
       "A",
       pages[1]},
      {"too deep is never read", {{"a/b/ComicInfo.xml", info("Deep", "1")}}, std::nullopt, pages[0]},
      {"front cover out of range", {{"ComicInfo.xml", info("Range", "3")}}, "Range", pages[0]},
      {"3 MiB ComicInfo ignored", {{"ComicInfo.xml", info("Big", "1") + letters(3 << 20)}}, std::nullopt, pages[0]},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Entry> entries = {{"p0.png", pages[0]}, {"p1.png", pages[1]}, {"p2.png", pages[2]}};
    entries.insert(entries.end(), c.extra.begin(), c.extra.end());
    const ComicScan scan = comic_cover_extract(zip("c.cbz", entries));
    EXPECT_FALSE(scan.meta.failure);
    EXPECT_EQ(scan.page_count, 3u);
    EXPECT_EQ(scan.meta.title, c.title);
    EXPECT_EQ(scan.manga, c.title.has_value());
    EXPECT_EQ(cover_of(scan), c.cover);
  }
}

TEST_F(CbzTest, SkipsPagesThatDoNotDecode) {
  const std::string good = png(8, 8);
  std::string wide = png(13'000, 10);
  const ComicScan damaged = comic_cover_extract(zip("d.cbz", {{"01.png", good.substr(0, 40)}, {"02.png", good}}));
  EXPECT_EQ(damaged.page_count, 2u);
  EXPECT_EQ(cover_of(damaged), good);
  const ComicScan too_wide = comic_cover_extract(zip("w.cbz", {{"01.png", wide}, {"02.png", good}}));
  EXPECT_EQ(cover_of(too_wide), good);
  const ComicScan none = comic_cover_extract(zip("n.cbz", {{"01.png", good.substr(0, 40)}}));
  EXPECT_FALSE(none.meta.failure);
  EXPECT_FALSE(none.meta.cover);
}

TEST_F(CbzTest, RefusesWhatIsNoComic) {
  fs::create_directories(dir_ / "folder.cbz");
  struct Case {
    const char* name;
    std::string path;
    ExtractFailure failure;
    bool is_protected;
  };
  const std::vector<Case> cases = {
      {"rar named cbz", write("r.cbz", std::string("Rar!\x1A\x07\x00 rest", 12)), ExtractFailure::unsupported, false},
      {"three bytes", write("t.cbz", "PK\x03"), ExtractFailure::unreadable, false},
      {"pdf named cbz", write("p.cbz", "%PDF-1.4 ..."), ExtractFailure::unreadable, false},
      {"missing", (dir_ / "none.cbz").string(), ExtractFailure::unreadable, false},
      {"directory", (dir_ / "folder.cbz").string(), ExtractFailure::unreadable, false},
      {"broken zip", write("b.cbz", std::string("PK\x03\x04\x14\x00\x00\x00garbage", 15)), ExtractFailure::unreadable,
       false},
      {"text files only", zip("x.cbz", {{"a.txt", "hello"}, {"b.txt", "there"}}), ExtractFailure::unreadable, false},
      {"encrypted images only", zip("e.cbz", {{"01.png", png(4, 4), true}, {"02.png", png(4, 4), true}}),
       ExtractFailure::unreadable, true},
      {"compression bomb", zip("bomb.cbz", {{"01.png", png(4, 4)}, {"02.png", std::string(20 << 20, '\0')}}),
       ExtractFailure::suspicious_archive, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ComicScan scan = comic_cover_extract(c.path);
    EXPECT_EQ(scan.meta.failure, c.failure);
    EXPECT_EQ(scan.meta.is_protected, c.is_protected);
    EXPECT_EQ(scan.page_count, 0u);
    EXPECT_FALSE(scan.meta.cover);
  }
}

}  // namespace
}  // namespace tarno::meta
