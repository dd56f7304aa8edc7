#include "store/fsutil.h"

#include <gtest/gtest.h>

#include "edit/cover_test_images.h"
#include "store/test_folder.h"
#include "meta/cover_store.h"

namespace tarno::store {
namespace {

using testing::read_text;
using testing::TestFolder;
using testing::write_text;

int partial_files(const fs::path& dir) {
  int n = 0;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.path().filename().string().rfind(kTempPrefix, 0) == 0) ++n;
  }
  return n;
}

TEST(FsUtil, TemporaryNamesCountUpAndStayBesideTheTarget) {
  std::string first = partial_temp_name(), second = partial_temp_name();
  std::string head = std::string(kTempPrefix) + std::to_string(::getpid()) + "-";
  ASSERT_EQ(first.rfind(head, 0), 0u);
  ASSERT_EQ(second.rfind(head, 0), 0u);
  // {counter}-{8 hex}.partial
  auto counter = [&](const std::string& name) {
    std::string rest = name.substr(head.size());
    EXPECT_EQ(rest.size() - rest.find('-'), 1u + 8u + 8u);
    EXPECT_TRUE(rest.ends_with(".partial"));
    return std::stoull(rest.substr(0, rest.find('-')));
  };
  EXPECT_EQ(counter(second), counter(first) + 1);
  EXPECT_EQ(temp_path_in("/lib/Author/book.epub").parent_path(), fs::path("/lib/Author"));
}

TEST(FsUtil, AtomicWriteReplacesOrLeavesTheOldFile) {
  TestFolder dir;
  fs::path target = dir / "state.json";
  ASSERT_TRUE(atomic_write_file(target, "one"));
  ASSERT_TRUE(atomic_write_file(target, "two"));
  EXPECT_EQ(read_text(target), "two");

  // A rename onto a non-empty folder fails: nothing changes, no temporary stays.
  fs::path blocked = dir / "blocked";
  write_text(blocked / "inside", "keep");
  auto r = atomic_write_file(blocked, "new");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code(), "library.io");
  EXPECT_EQ(read_text(blocked / "inside"), "keep");
  EXPECT_EQ(partial_files(dir.path()), 0);

  auto missing = atomic_write_file(dir / "no-such-folder" / "x", "x");
  EXPECT_FALSE(missing);
}

TEST(FsUtil, HashesAndCopiesWithoutOverwriting) {
  TestFolder dir;
  write_text(dir / "src.epub", "abc");
  auto digest = sha256_file(dir / "src.epub");
  ASSERT_TRUE(digest);
  EXPECT_EQ(digest->sha256, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(digest->size, 3u);

  auto copy = file_clone_hashed(dir / "src.epub", dir / "dst.epub", true);
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->sha256, digest->sha256);
  EXPECT_EQ(read_text(dir / "dst.epub"), "abc");

  write_text(dir / "taken.epub", "other");
  auto again = file_clone_hashed(dir / "src.epub", dir / "taken.epub", false);
  ASSERT_FALSE(again);
  EXPECT_NE(again.error().detail.find("os error 17"), std::string::npos);
  EXPECT_EQ(read_text(dir / "taken.epub"), "other");

  EXPECT_FALSE(sha256_file(dir / "absent"));
}

TEST(FsUtil, RandomHexAndImageSignatures) {
  std::string hex = random_hex(16);
  EXPECT_EQ(hex.size(), 32u);
  EXPECT_EQ(hex.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(random_hex(0), "");
  EXPECT_NE(random_hex(16), random_hex(16));
  EXPECT_EQ(hex_encode(std::string("\x00\xff\x10", 3)), "00ff10");

  struct Case {
    const char* name;
    std::string content;
    std::string result;  // media type or error code
  };
  std::string big_jpeg = "\xFF\xD8\xFF" + std::string(20'000'000 - 3, '\0');
  meta::DecodedImage grey{2, 2, std::vector<std::uint8_t>(16, 128)};
  const std::string jpeg = meta::cover_thumbnail_jpeg(grey).value_or("");
  ASSERT_FALSE(jpeg.empty());
  const Case cases[] = {
      {"jpeg", jpeg, "image/jpeg"},
      {"png", testing::kPng1x1, "image/png"},
      // A signature with nothing decodable behind it is no picture.
      {"jpeg signature only", "\xFF\xD8\xFF\xE0", "library.cover_damaged"},
      {"png signature only", std::string("\x89PNG\r\n\x1A\n", 8), "library.cover_damaged"},
      {"webp header only", std::string("RIFF\x10\x00\x00\x00WEBPVP8 ", 16), "library.cover_damaged"},
      {"jpeg cut in half", jpeg.substr(0, jpeg.size() / 2), "library.cover_damaged"},
      {"png of 100,000 x 100,000", testing::kPngHuge, "library.cover_too_many_pixels"},
      {"riff but not webp", std::string("RIFF\x10\x00\x00\x00WAVEfmt ", 16), "library.cover_unsupported"},
      {"two bytes", "\xFF\xD8", "library.cover_unsupported"},
      {"exactly the cap goes on to the signature", big_jpeg, "library.cover_damaged"},
      {"one over the cap", big_jpeg + "x", "library.cover_too_big"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = image_mime_of(c.content);
    EXPECT_EQ(r ? *r : r.error().code(), c.result);
  }
}

}  // namespace
}  // namespace tarno::store
