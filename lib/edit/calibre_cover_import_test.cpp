#include "edit/calibre_cover_import.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "edit/cover_files.h"
#include "edit/cover_test_images.h"
#include "store/test_folder.h"
#include "meta/cover_store.h"

namespace tarno::edit {
using namespace ::tarno::store;
using namespace ::tarno::records;
}  // namespace tarno::edit

namespace tarno::edit {
namespace {

namespace fs = std::filesystem;
using testing::TestFolder;
using testing::write_text;

std::size_t cover_import_files(const fs::path& folder) {
  std::size_t n = 0;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_regular_file()) ++n;
  }
  return n;
}

// A migrated cover is stored under the SHA-256 of its bytes, in the cover
// cache (with its thumbnail) when there is one and in the library's own
// cover folder; anything unusable answers no key and leaves no file.
TEST(CalibreCoverImport, StoresGoodPicturesAndNothingElse) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& source)> make;
    bool with_cache;
    bool stored;
  };
  const auto bytes = [](std::string content) { return [content](const fs::path& p) { write_text(p, content); }; };
  const Case cases[] = {
      {"png, no cache", bytes(testing::kPng1x1), false, true},
      {"png, with cache", bytes(testing::kPng2x1), true, true},
      {"signature only, no cache: decoded and refused", bytes("\xFF\xD8\xFF\xE0"), false, false},
      {"not a picture, with cache", bytes("GIF87a but not really"), true, false},
      {"20,000,001 bytes", bytes("\xFF\xD8\xFF" + std::string(20'000'001 - 3, 'x')), false, false},
      {"missing", [](const fs::path&) {}, false, false},
      {"a folder", [](const fs::path& p) { fs::create_directories(p); }, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestFolder folder;
    const fs::path root = folder / "lib";
    const fs::path cache = folder / "cache";
    const fs::path source = folder / "calibre" / "Author" / "Book" / "cover.jpg";
    fs::create_directories(source.parent_path());
    c.make(source);
    auto key = calibre_cover_import(root, c.with_cache ? std::optional<fs::path>(cache) : std::nullopt, source);
    EXPECT_EQ(key.has_value(), c.stored);
    if (!key) {
      EXPECT_EQ(cover_import_files(folder / "lib"), 0u);
      EXPECT_EQ(cover_import_files(cache), 0u);
      continue;
    }
    EXPECT_TRUE(is_cover_key(*key));
    auto found = find_cover_file(root, *key);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->media_type, "image/png");
    EXPECT_EQ(found->path.filename().string(), *key + ".png");
    EXPECT_EQ(c.with_cache, meta::cover_file_find(cache, *key).has_value());
    EXPECT_EQ(c.with_cache, fs::exists(meta::thumbnail_path(cache, *key)));
  }
}

// A cover already stored is not written again; a cover folder that cannot
// be made answers no key and leaves nothing half written.
TEST(CalibreCoverImport, ExistingCoverAndBlockedFolder) {
  TestFolder folder;
  const fs::path root = folder / "lib";
  const fs::path source = folder / "cover.png";
  write_text(source, testing::kPng1x1);
  auto first = calibre_cover_import(root, std::nullopt, source);
  ASSERT_TRUE(first.has_value());
  const fs::path stored = find_cover_file(root, *first)->path;
  const auto written_at = fs::last_write_time(stored);
  fs::last_write_time(stored, written_at - std::chrono::hours(1));
  EXPECT_EQ(calibre_cover_import(root, std::nullopt, source), first);
  EXPECT_EQ(fs::last_write_time(stored), written_at - std::chrono::hours(1));

  const fs::path other = folder / "other.png";
  write_text(other, testing::kPng2x1);
  const fs::path blocked_root = folder / "blocked";
  write_text(covers_folder(blocked_root), "a file where the cover folder belongs");
  EXPECT_FALSE(calibre_cover_import(blocked_root, std::nullopt, other).has_value());
  EXPECT_TRUE(fs::is_regular_file(covers_folder(blocked_root)));
  EXPECT_EQ(cover_import_files(blocked_root), 1u);
}

}  // namespace
}  // namespace tarno::edit
