#include "edit/cover_files.h"

#include <fstream>

#include <gtest/gtest.h>

#include "records/book_record_test_support.h"
#include "edit/cover_test_images.h"

namespace tarno::edit {
using namespace ::tarno::store;
using namespace ::tarno::records;
using namespace ::tarno::opening;
}  // namespace tarno::edit

namespace tarno::edit {
namespace {

namespace fs = std::filesystem;
using testing::kPng1x1;
using testing::kPng2x1;
using testing::kPngHuge;
using testing::LibraryFixture;

// SHA-256 of kPng1x1.
std::string key_of(const Library& library, const std::string& bytes) {
  auto w = book_cover_file_write(library, bytes, "image/png");
  EXPECT_TRUE(w.has_value());
  return w ? w->key : std::string();
}

std::size_t files_below(const fs::path& folder) {
  std::size_t n = 0;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_regular_file()) ++n;
  }
  return n;
}

void touch(const fs::path& path) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << "x";
}

TEST(BookCoverFileWrite, RefusalsStoreNothing) {
  LibraryFixture fx;
  ASSERT_TRUE(fx.ok());
  struct Case {
    const char* name;
    std::string bytes;
    std::string media_type;
    std::string code;
  };
  const std::string jpeg_start("\xFF\xD8\xFF\xE0", 4);
  const std::vector<Case> cases = {
      {"jpeg signature declared as png", jpeg_start, "image/png", "library.cover_unsupported"},
      {"two bytes", std::string("\xFF\xD8", 2), "image/jpeg", "library.cover_unsupported"},
      {"gif", "GIF89a\x01\x00\x01\x00", "image/gif", "library.cover_unsupported"},
      {"png declared with other case", kPng1x1, "image/PNG", "library.cover_unsupported"},
      {"riff without webp", std::string("RIFF\0\0\0\0WAVE", 12), "image/webp", "library.cover_unsupported"},
      {"jpeg signature only", jpeg_start, "image/jpeg", "library.cover_damaged"},
      {"truncated png", kPng1x1.substr(0, 40), "image/png", "library.cover_damaged"},
      {"claims 100000 x 100000", kPngHuge, "image/png", "library.cover_too_many_pixels"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto w = book_cover_file_write(fx.library(), c.bytes, c.media_type);
    ASSERT_FALSE(w.has_value());
    EXPECT_EQ(w.error().code(), c.code);
    EXPECT_EQ(files_below(covers_folder(fx.library().root)), 0u);
  }
}

TEST(BookCoverFileWrite, WritesOnceByContent) {
  LibraryFixture fx;
  ASSERT_TRUE(fx.ok());
  auto first = book_cover_file_write(fx.library(), kPng1x1, "image/png");
  ASSERT_TRUE(first.has_value()) << first.error().display();
  ASSERT_TRUE(is_cover_key(first->key));
  const fs::path expected = covers_folder(fx.library().root) / first->key.substr(0, 2) / (first->key + ".png");
  ASSERT_TRUE(first->written.has_value());
  EXPECT_EQ(*first->written, expected);
  std::ifstream in(expected, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), kPng1x1);

  auto second = book_cover_file_write(fx.library(), kPng1x1, "image/png");
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->key, first->key);
  EXPECT_FALSE(second->written.has_value());
  EXPECT_EQ(files_below(covers_folder(fx.library().root)), 1u);
}

TEST(BookCoverFileWrite, ExistingFileOfAnyExtensionIsKept) {
  LibraryFixture fx;
  ASSERT_TRUE(fx.ok());
  const std::string key = key_of(fx.library(), kPng2x1);
  const fs::path shard = covers_folder(fx.library().root) / key.substr(0, 2);
  fs::remove(shard / (key + ".png"));
  touch(shard / (key + ".webp"));
  auto w = book_cover_file_write(fx.library(), kPng2x1, "image/png");
  ASSERT_TRUE(w.has_value());
  EXPECT_FALSE(w->written.has_value());
  EXPECT_FALSE(fs::exists(shard / (key + ".png")));
}

TEST(BookCoverFileWrite, FailedRenameLeavesNoTemporaryFile) {
  LibraryFixture fx;
  ASSERT_TRUE(fx.ok());
  const std::string key = key_of(fx.library(), kPng1x1);
  const fs::path shard = covers_folder(fx.library().root) / key.substr(0, 2);
  fs::remove(shard / (key + ".png"));
  fs::create_directories(shard / (key + ".png") / "inside");  // a folder in the final name's place
  auto w = book_cover_file_write(fx.library(), kPng1x1, "image/png");
  ASSERT_FALSE(w.has_value());
  EXPECT_EQ(w.error().code(), "library.io");
  EXPECT_EQ(files_below(shard), 0u);
}

TEST(FindCoverFile, KeyFormAndExtensionOrder) {
  LibraryFixture fx;
  ASSERT_TRUE(fx.ok());
  const fs::path root = fx.library().root;
  const std::string key(64, 'a');
  const fs::path shard = covers_folder(root) / "aa";
  touch(shard / (key + ".png"));
  touch(shard / (key + ".webp"));
  fs::create_directories(shard / (key + ".jpg"));  // a folder is passed over
  const std::string upper(64, 'A');
  touch(covers_folder(root) / "AA" / (upper + ".jpg"));
  touch(shard / (std::string(63, 'a') + ".jpg"));

  struct Case {
    const char* name;
    std::string key;
    std::optional<std::string> media_type;
  };
  const std::vector<Case> cases = {
      {"png wins over webp, folder skipped", key, "image/png"},
      {"upper-case digits", upper, std::nullopt},
      {"63 characters", std::string(63, 'a'), std::nullopt},
      {"65 characters", std::string(65, 'a'), std::nullopt},
      {"no such key", std::string(64, 'b'), std::nullopt},
      {"path-like text", "../../../../etc/passwd", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto found = find_cover_file(root, c.key);
    ASSERT_EQ(found.has_value(), c.media_type.has_value());
    if (found) {
      EXPECT_EQ(found->media_type, *c.media_type);
    }
  }
  touch(shard / (key + ".jpg.keep"));
  fs::remove_all(shard / (key + ".jpg"));
  touch(shard / (key + ".jpg"));
  EXPECT_EQ(find_cover_file(root, key)->media_type, "image/jpeg");
}

}  // namespace
}  // namespace tarno::edit
