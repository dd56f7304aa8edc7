#include "backup/move_final.h"

#include <gtest/gtest.h>

#include "upkeep/file_check_test_support.h"

namespace tarno::backup {
using namespace ::tarno::store;
using namespace ::tarno::schema;
}  // namespace tarno::backup

namespace tarno::backup {
namespace {

using testing::read_text;
using testing::write_text;

TEST(MoveFinal, BringsTheCopyUpToDateAndWritesTheDatabase) {
  testing::TestFolder folder;
  std::filesystem::create_directories(folder / "lib");
  auto library = testing::library_on(folder / "lib");
  testing::add_book_file(*library, "A/kept.epub", "kept");
  testing::add_book_file(*library, "A/changed.epub", "before");
  testing::add_book_file(*library, "A/removed.epub", "removed");
  auto tree = list_library_tree(folder / "lib");
  ASSERT_TRUE(tree.has_value());
  CopiedFiles copied;
  ASSERT_TRUE(library_files_copy(folder / "lib", folder / "dest", *tree, copied, {}, {}).has_value());

  write_text(folder / "lib/A/changed.epub", "after, longer");
  write_text(folder / "lib/B/new.epub", "new");
  std::filesystem::remove(folder / "lib/A/removed.epub");
  int archive_writes = 0;
  library->archive_needs_writing = true;
  auto archive = [&](Library&) -> Result<void> {
    ++archive_writes;
    write_text(folder / "lib/.tarnobooks/metadata.json.gz", "archive");
    return {};
  };
  auto moved = library_folder_move(*library, folder / "dest", copied, archive);
  ASSERT_TRUE(moved.has_value()) << moved.error().display();
  EXPECT_EQ(moved->kind, VerifyOutcome::Kind::verified);
  EXPECT_EQ(archive_writes, 1);
  EXPECT_EQ(read_text(folder / "dest/A/changed.epub"), "after, longer");
  EXPECT_EQ(read_text(folder / "dest/B/new.epub"), "new");
  EXPECT_EQ(read_text(folder / "dest/.tarnobooks/metadata.json.gz"), "archive");
  EXPECT_FALSE(std::filesystem::exists(folder / "dest/A/removed.epub"));
  EXPECT_EQ(copied.count("A/removed.epub"), 0u);
  EXPECT_TRUE(std::filesystem::is_regular_file(folder / "dest/.tarnobooks/library.sqlite"));
  auto copy = sql::Database::open((folder / "dest/.tarnobooks/library.sqlite").string(), SQLITE_OPEN_READONLY);
  ASSERT_TRUE(copy.has_value());
  auto count = copy->prepare("SELECT count(*) FROM files");
  ASSERT_TRUE(count.has_value() && *count->step());
  EXPECT_EQ(count->column_int(0), 3);
  EXPECT_TRUE(std::filesystem::exists(folder / "lib/A/kept.epub"));  // the library stays where it was

  // A second final step finds the destination holding a library.
  auto again = library_folder_move(*library, folder / "dest", copied, archive);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().display(), "library.invalid: the destination is a library already");
}

TEST(MoveFinal, ReadOnlyLibraryIsRefused) {
  testing::TestFolder folder;
  auto library = testing::library_on(folder.path());
  library->read_only = ReadOnlyState::requested;
  CopiedFiles copied;
  auto refused = library_folder_move(*library, folder / "dest", copied, {});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code(), "library.read_only");
  EXPECT_FALSE(std::filesystem::exists(folder / "dest"));
}

}  // namespace
}  // namespace tarno::backup
