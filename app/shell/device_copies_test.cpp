#include "app/shell/device_copies.h"

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "app/library/test_support.h"

namespace tarno::app::shell {
namespace {

namespace fs = std::filesystem;

TEST(DeviceCopies, OnlyFoldersWithAPrefixAnd32LowerHexDigitsGo) {
  library::testing::TempDir dir;
  const fs::path cache = dir.path() / "cache";
  const std::string hex32 = "0123456789abcdef0123456789abcdef";
  struct Case {
    const char* name;
    std::string folder;
    std::string entry;
    bool directory;
    bool removed;
  };
  const Case cases[] = {
      {"kobo copy in reader-state", "reader-state", "kobo-reading-" + hex32, true, true},
      {"kobo copy in reader-clippings", "reader-clippings", "kobo-reading-" + hex32, true, true},
      {"pocketbook reading copy", "reader-state", "pb-reading-" + hex32, true, true},
      {"pocketbook notes copy", "reader-clippings", "pb-notes-" + hex32, true, true},
      {"upper-case hex", "reader-state", "kobo-reading-0123456789ABCDEF0123456789ABCDEF", true, false},
      {"31 characters", "reader-state", "kobo-reading-" + hex32.substr(1), true, false},
      {"33 characters", "reader-state", "kobo-reading-" + hex32 + "0", true, false},
      {"a file, not a folder", "reader-clippings", "pb-notes-" + std::string(32, 'f'), false, false},
      {"another prefix", "reader-state", "kindle-" + hex32, true, false},
      {"right name, other folder", "elsewhere", "kobo-reading-" + hex32, true, false},
  };
  for (const Case& c : cases) {
    const fs::path path = cache / c.folder / c.entry;
    if (c.directory) {
      fs::create_directories(path / "inside");
      library::testing::write_file(path / "inside" / "KoboReader.sqlite", "copy");
    } else {
      library::testing::write_file(path, "file");
    }
  }
  device_copies_sweep_at_start(cache);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fs::exists(cache / c.folder / c.entry), !c.removed);
  }
  device_copies_sweep_at_start(dir.path() / "no-such-cache");  // nothing there: no failure
}

TEST(DeviceCopies, ALinkToAFolderIsNotFollowed) {
  library::testing::TempDir dir;
  const fs::path target = dir.path() / "keep";
  fs::create_directories(target);
  library::testing::write_file(target / "precious", "x");
  fs::create_directories(dir.path() / "cache" / "reader-state");
  fs::create_directory_symlink(target,
                               dir.path() / "cache" / "reader-state" / ("kobo-reading-" + std::string(32, 'a')));
  device_copies_sweep_at_start(dir.path() / "cache");
  EXPECT_TRUE(fs::exists(target / "precious"));
}

}  // namespace
}  // namespace tarno::app::shell
