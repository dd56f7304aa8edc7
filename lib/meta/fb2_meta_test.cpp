#include <zip.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "meta/fb2_meta.h"

namespace tarno::meta {
namespace {

namespace fs = std::filesystem;

std::string fb2_doc(const std::string& title_info, const std::string& publish_info = "",
                    const std::string& binaries = "", const std::string& decl = "") {
  return decl + "<FictionBook xmlns:l=\"http://www.w3.org/1999/xlink\"><description><title-info>" + title_info +
         "</title-info><publish-info>" + publish_info + "</publish-info></description><body><p>x</p></body>" +
         binaries + "</FictionBook>";
}

class Fb2MetaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("fb2_meta_test_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string write(const std::string& name, const std::string& bytes) {
    const fs::path p = dir_ / name;
    std::ofstream(p, std::ios::binary) << bytes;
    return p.string();
  }
  std::string write_zip(const std::string& name, const std::string& entry, const std::string& data) {
    const fs::path p = dir_ / name;
    int err = 0;
    zip_t* z = zip_open(p.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    zip_file_add(z, entry.c_str(), zip_source_buffer(z, data.data(), data.size(), 0), 0);
    zip_close(z);
    return p.string();
  }
  fs::path dir_;
};

TEST_F(Fb2MetaTest, MapsTheDescription) {
  const std::string title_info =
      "<genre>sf_fantasy</genre><genre>sf_fantasy</genre><genre>adventure</genre>"
      "<author><first-name>Ivan</first-name><middle-name>Ivanovich</middle-name><last-name>Petrov</last-name></author>"
      "<author><nickname>Ghost</nickname></author><author><email>a@b</email></author>"
      "<translator><first-name>Ann</first-name><last-name>Lee</last-name></translator>"
      "<book-title>The Title</book-title><annotation><p>One.</p></annotation><date value=\"2001-03-04\"/>"
      "<lang>ru</lang><sequence name=\"Saga\"/><sequence name=\"saga\" number=\"3\"/><sequence name=\"Cycle\" "
      "number=\"5\"/>"
      "<coverpage><image l:href=\"#cover.jpg\"/></coverpage>";
  // A PNG picture under a ".jpg" id and a wrong content type: the bytes decide.
  const std::string binaries = "<binary id=\"cover.jpg\" content-type=\"image/jpeg\">iVBORw0KGgowMDAw</binary>";
  const ExtractedMeta m = fb2_meta_read(write("book.fb2", fb2_doc(title_info,
                                                                  "<publisher>Pub</publisher><year>2005</year>"
                                                                  "<sequence name=\"Collected Works\"/>",
                                                                  binaries)));
  ASSERT_FALSE(m.failure);
  EXPECT_EQ(m.title, "The Title");
  ASSERT_EQ(m.authors.size(), 3u);
  EXPECT_EQ(m.authors[0].name, "Ivan Ivanovich Petrov");
  EXPECT_EQ(m.authors[0].sort, "Petrov, Ivan Ivanovich");
  EXPECT_EQ(m.authors[1].name, "Ghost");
  EXPECT_EQ(m.authors[2].role, ContributorRole::translator);
  ASSERT_EQ(m.series.size(), 3u);
  EXPECT_EQ(m.series[0].name, "Cycle");  // the first series with an index moves to the front
  EXPECT_EQ(m.series[0].index, 5.0);
  EXPECT_EQ(m.series[1].name, "Saga");
  EXPECT_FALSE(m.series[1].index);
  EXPECT_EQ(m.series[2].name, "Collected Works");
  EXPECT_EQ(m.published, "2005");
  EXPECT_EQ(m.publisher, "Pub");
  EXPECT_EQ(m.tags, (std::vector<std::string>{"sf_fantasy", "adventure"}));
  EXPECT_EQ(m.languages.size(), 1u);
  ASSERT_TRUE(m.cover);
  EXPECT_EQ(m.cover->media_type, "image/png");
  EXPECT_FALSE(m.is_protected);

  const ExtractedMeta dated = fb2_meta_read(write("dated.fb2", fb2_doc("<date value=\"2001-03-04\"/>")));
  EXPECT_EQ(dated.published, "2001-03-04");
  const ExtractedMeta no_hash =
      fb2_meta_read(write("nohash.fb2", fb2_doc("<coverpage><image l:href=\"cover.jpg\"/></coverpage>", "", binaries)));
  EXPECT_FALSE(no_hash.cover);
}

TEST_F(Fb2MetaTest, DecodesLegacyAndUnicodeFiles) {
  // "Война" in windows-1251 and in UTF-8.
  const std::string cp1251 = "\xC2\xEE\xE9\xED\xE0";
  const std::string utf8 = "\xD0\x92\xD0\xBE\xD0\xB9\xD0\xBD\xD0\xB0";
  struct Case {
    const char* name;
    std::string bytes;
  };
  const std::vector<Case> cases = {
      {"utf-8 with declaration",
       fb2_doc("<book-title>" + utf8 + "</book-title>", "", "", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>")},
      {"utf-8 without declaration", fb2_doc("<book-title>" + utf8 + "</book-title>")},
      {"windows-1251 with declaration",
       fb2_doc("<book-title>" + cp1251 + "</book-title>", "", "", "<?xml version=\"1.0\" encoding=\"windows-1251\"?>")},
      {"windows-1251 without declaration", fb2_doc("<book-title>" + cp1251 + "</book-title>")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ExtractedMeta m = fb2_meta_read(write("enc.fb2", c.bytes));
    ASSERT_FALSE(m.failure);
    EXPECT_EQ(m.title, utf8);
  }
  const ExtractedMeta zipped =
      fb2_meta_read(write_zip("book.fb2.zip", "inner/book.fb2", fb2_doc("<book-title>" + cp1251 + "</book-title>")));
  ASSERT_FALSE(zipped.failure);
  EXPECT_EQ(zipped.title, utf8);
}

TEST_F(Fb2MetaTest, ReportsFailures) {
  fs::create_directories(dir_ / "folder.fb2");
  const fs::path huge = dir_ / "huge.fb2";
  std::ofstream(huge).close();
  fs::resize_file(huge, 300ull << 20);
  struct Case {
    const char* name;
    std::string path;
    ExtractFailure failure;
  };
  const std::vector<Case> cases = {
      {"300 MiB", huge.string(), ExtractFailure::too_large},
      {"missing", (dir_ / "none.fb2").string(), ExtractFailure::unreadable},
      {"directory", (dir_ / "folder.fb2").string(), ExtractFailure::unreadable},
      {"plain text", write("text.fb2", "Once upon a time."), ExtractFailure::unreadable},
      {"no body", write("nobody.fb2", "<FictionBook><description/></FictionBook>"), ExtractFailure::unreadable},
      {"truncated zip", write("cut.fbz", std::string("PK\x03\x04\x14\x00\x00", 7)), ExtractFailure::unreadable},
      {"zip bomb", write_zip("bomb.fbz", "b.fb2", std::string(300'000, ' ')), ExtractFailure::suspicious_archive},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ExtractedMeta m = fb2_meta_read(c.path);
    EXPECT_EQ(m.failure, c.failure);
    EXPECT_FALSE(m.title);
    EXPECT_TRUE(m.authors.empty());
  }
}

}  // namespace
}  // namespace tarno::meta
