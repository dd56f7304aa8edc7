#include <png.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "meta/cover_store.h"

namespace tarno::meta {
namespace {

namespace fs = std::filesystem;

const std::string kKey(64, 'a');

std::vector<std::uint8_t> png_bytes(std::uint32_t w, std::uint32_t h, std::uint8_t gray = 40, std::uint8_t a = 255) {
  std::vector<std::uint8_t> px(static_cast<std::size_t>(w) * h * 4);
  for (std::size_t i = 0; i < px.size(); i += 4) {
    px[i] = px[i + 1] = px[i + 2] = gray;
    px[i + 3] = a;
  }
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = w;
  image.height = h;
  image.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  png_image_write_to_memory(&image, nullptr, &size, 0, px.data(), 0, nullptr);
  std::vector<std::uint8_t> out(size);
  png_image_write_to_memory(&image, out.data(), &size, 0, px.data(), 0, nullptr);
  out.resize(size);
  return out;
}

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

ino_t inode(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_ino;
}

std::size_t partial_files(const fs::path& root) {
  std::size_t n = 0;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.path().filename().string().rfind(".partial-", 0) == 0) ++n;
  return n;
}

class CoverStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("cover_store_test_" + std::to_string(::getpid()) + "_" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override { fs::remove_all(root_); }
  fs::path root_;
};

TEST_F(CoverStoreTest, ChecksTheKey) {
  const ExtractedCover cover{png_bytes(2, 2), "image/png"};
  const DecodedImage image{2, 2, std::vector<std::uint8_t>(16, 255)};
  struct Case {
    const char* name;
    std::string key;
    bool ok;
  };
  const std::vector<Case> cases = {
      {"lower case", kKey, true},
      {"upper case", std::string(64, 'F'), true},
      {"63 digits", std::string(63, 'a'), false},
      {"a g", std::string(63, 'a') + "g", false},
      {"escape attempt", "../" + std::string(61, 'a'), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto stored = cover_store(root_, c.key, cover);
    const auto saved = cover_image_save(root_, c.key, cover, image);
    EXPECT_EQ(stored.has_value(), c.ok);
    EXPECT_EQ(saved.has_value(), c.ok);
    if (!c.ok) {
      EXPECT_EQ(stored.error(), CoverError::Io);
      EXPECT_EQ(saved.error(), CoverError::Io);
    } else {
      EXPECT_EQ(stored->cover_path, root_ / "covers" / c.key.substr(0, 2) / (c.key + ".png"));
      EXPECT_TRUE(fs::is_regular_file(stored->thumb_path));
    }
  }
}

TEST_F(CoverStoreTest, StoresOnceAndRepairsWhatIsBroken) {
  const ExtractedCover png{png_bytes(30, 20), "image/png"};
  const auto first = cover_store(root_, kKey, png);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->width, 30u);
  EXPECT_EQ(first->height, 20u);
  EXPECT_EQ(read(first->cover_path), std::string(png.bytes.begin(), png.bytes.end()));
  EXPECT_EQ(first->thumb_path, root_ / "thumbs" / "aa" / (kKey + ".jpg"));
  const ino_t cover_ino = inode(first->cover_path);
  const ino_t thumb_ino = inode(first->thumb_path);

  const auto again = cover_store(root_, kKey, png);  // nothing written
  ASSERT_TRUE(again);
  EXPECT_EQ(again->cover_path, first->cover_path);
  EXPECT_EQ(again->width, 30u);
  EXPECT_EQ(inode(first->cover_path), cover_ino);
  EXPECT_EQ(inode(first->thumb_path), thumb_ino);

  fs::remove(first->thumb_path);  // only the thumbnail missing: both written
  ASSERT_TRUE(cover_store(root_, kKey, png));
  EXPECT_NE(inode(first->cover_path), cover_ino);
  EXPECT_TRUE(fs::is_regular_file(first->thumb_path));

  std::ofstream(first->cover_path, std::ios::trunc).close();  // an empty cover left behind
  ASSERT_TRUE(cover_store(root_, kKey, png));
  EXPECT_EQ(read(first->cover_path).size(), png.bytes.size());

  // The extension follows the media type; the bytes are stored unchanged.
  const auto as_jpeg = cover_store(root_, kKey, ExtractedCover{png.bytes, "image/jpeg"});
  ASSERT_TRUE(as_jpeg);
  EXPECT_EQ(as_jpeg->cover_path.extension(), ".jpg");
  EXPECT_EQ(read(as_jpeg->cover_path), read(first->cover_path));
  const auto found = cover_file_find(root_, kKey);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->path, as_jpeg->cover_path);  // ".jpg" wins over ".png"
  EXPECT_EQ(found->media_type, "image/jpeg");
  EXPECT_EQ(partial_files(root_), 0u);
}

TEST_F(CoverStoreTest, RefusesBadImagesWithoutWriting) {
  const auto garbage = cover_store(root_, kKey, ExtractedCover{{1, 2, 3, 4}, "image/png"});
  ASSERT_FALSE(garbage);
  EXPECT_EQ(garbage.error(), CoverError::Undecodable);
  EXPECT_FALSE(cover_file_find(root_, kKey));
  EXPECT_FALSE(cover_file_find(root_, "../etc"));
  EXPECT_FALSE(cover_file_find(root_, ""));
  EXPECT_EQ(thumbnail_path(root_, "x"), root_ / "thumbs" / "00" / "x.jpg");
  EXPECT_EQ(thumbnail_path(root_, "../../x").parent_path().parent_path(), root_ / "thumbs");
}

TEST_F(CoverStoreTest, MakesThumbnails) {
  struct Case {
    const char* name;
    std::uint32_t w, h;
    std::uint8_t gray, alpha;
    std::uint32_t tw, th;
    int want_gray;
  };
  const std::vector<Case> cases = {
      {"fits", 300, 450, 40, 255, 300, 450, 40},           {"one too wide", 301, 450, 40, 255, 300, 449, 40},
      {"wide", 4000, 1000, 40, 255, 300, 75, 40},          {"transparent becomes white", 8, 8, 0, 0, 8, 8, 255},
      {"half-transparent black", 8, 8, 0, 128, 8, 8, 127},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto bytes = png_bytes(c.w, c.h, c.gray, c.alpha);
    const auto image = image_decode_bounded(bytes, kCoverDecodeLimits);
    ASSERT_TRUE(image);
    const auto jpeg = cover_thumbnail_jpeg(*image);
    ASSERT_TRUE(jpeg);
    const auto thumb = image_decode_bounded(*jpeg, kCoverDecodeLimits);
    ASSERT_TRUE(thumb);
    EXPECT_EQ(thumb->width, c.tw);
    EXPECT_EQ(thumb->height, c.th);
    EXPECT_NEAR(thumb->rgba[0], c.want_gray, 2);
  }
}

TEST_F(CoverStoreTest, WritesByRenameOrFailsCleanly) {
  const fs::path target = root_ / "a" / "b" / "file";
  ASSERT_TRUE(cover_file_write(target, "hello"));
  EXPECT_EQ(read(target), "hello");
  ASSERT_TRUE(cover_file_write(target, "bye"));
  EXPECT_EQ(read(target), "bye");
  EXPECT_EQ(cover_file_write("file-without-folder", "x").error(), CoverError::Io);
  fs::create_directories(root_ / "dir");
  EXPECT_EQ(cover_file_write(root_ / "dir", "x").error(), CoverError::Io);  // rename over a folder fails
  EXPECT_EQ(cover_file_write(target / "below-a-file", "x").error(), CoverError::Io);
  EXPECT_EQ(partial_files(root_), 0u);
}

}  // namespace
}  // namespace tarno::meta
