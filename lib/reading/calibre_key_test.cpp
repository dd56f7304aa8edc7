#include "reading/calibre_key.h"

#include <gtest/gtest.h>

#include "store/test_folder.h"

namespace tarno::reading {
namespace {

TEST(CalibreKey, IdOrResolvedFolder) {
  testing::TestFolder dir;
  std::filesystem::create_directories(dir / "Calibre Library");
  std::filesystem::create_directory_symlink(dir / "Calibre Library", dir / "link");
  EXPECT_EQ(calibre_library_key(std::string("  abc-123 "), dir / "link"), "uuid:abc-123");
  const std::string direct = calibre_library_key(std::string("  "), dir / "Calibre Library");
  EXPECT_EQ(direct.rfind("path:/", 0), 0u);
  EXPECT_EQ(calibre_library_key(std::nullopt, dir / "link"), direct);
  EXPECT_EQ(calibre_library_key(std::nullopt, "/no/such\xFF"), "path:/no/such\xEF\xBF\xBD");
}

}  // namespace
}  // namespace tarno::reading
