#include "app/library/cover_lookup.h"

#include <gtest/gtest.h>

#include "app/library/test_support.h"
#include "meta/cover_store.h"

namespace tarno::app::library {
namespace {

using testing::Fixture;
using testing::write_file;
namespace fs = std::filesystem;

const std::string kKey(64, 'a');

TEST(CoverLookup, KeysFromUrlsAreOnlySha256Texts) {
  Fixture f;
  fs::path cache = f.dir.path() / "cache";
  write_file(cache / "covers" / "aa" / (kKey + ".jpg"), "jpeg");
  write_file(cache / "covers" / "..." / "x.jpg", "jpeg");
  struct Case {
    std::string name;
    std::string key;
    bool found;
  };
  std::vector<Case> cases = {
      {"sha256 text", kKey, true},
      {"upper case", std::string(64, 'A'), false},
      {"63 digits", std::string(63, 'a'), false},
      {"path", "../../etc/passwd", false},
      {"empty", "", false},
      {"not hex", std::string(63, 'a') + "g", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto found = book_cover_path_read(f.app, cache, CoverSize::full, c.key);
    EXPECT_EQ(found.has_value(), c.found);
  }
  auto hit = book_cover_path_read(f.app, cache, CoverSize::full, kKey);
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->media_type, "image/jpeg");
  // Before any library is open only the cache is consulted.
  EXPECT_FALSE(book_cover_path_read(f.app, cache, CoverSize::thumbnail, kKey));
}

TEST(CoverLookup, FullSizeFromTheLibraryStoreIsTheLibrarysFile) {
  Fixture f;
  fs::path root = f.open_library();
  fs::path stored = root / ".tarnobooks" / "covers" / "aa" / (kKey + ".png");
  write_file(stored, "png");
  auto hit = book_cover_path_read(f.app, f.dir.path() / "cache", CoverSize::full, kKey);
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->path, stored);
  EXPECT_EQ(hit->media_type, "image/png");
  // Its bytes are no image: no thumbnail can be made, and nothing else has one.
  EXPECT_FALSE(book_cover_path_read(f.app, f.dir.path() / "cache", CoverSize::thumbnail, kKey));
}

}  // namespace
}  // namespace tarno::app::library
