#include "import/relink.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "upkeep/file_check.h"
#include "upkeep/file_check_test_support.h"

namespace tarno::import {
using namespace ::tarno::store;
using namespace ::tarno::schema;
using namespace ::tarno::upkeep;
}  // namespace tarno::import

namespace tarno::import {
namespace {

using testing::add_book_file;
using testing::file_state;
using testing::write_text;

void mark_missing(Library& library) { ASSERT_TRUE(library_files_check_all(library).has_value()); }

TEST(Relink, RenamedFileIsFoundByContent) {
  testing::TestFolder folder;
  auto library = testing::library_on(folder.path());
  const std::int64_t id = add_book_file(*library, "a/Old Name.epub", "content of the book");
  std::filesystem::rename(folder / "a/Old Name.epub", folder / "a/New Name.kepub.epub");
  mark_missing(*library);
  library->archive_needs_writing = false;
  EXPECT_EQ(moved_files_relink(*library), 1u);
  EXPECT_TRUE(library->archive_needs_writing);
  auto keys = library->writer().prepare("SELECT path_key, stem_key, missing FROM files WHERE id = ?");
  keys->bind(1, id);
  ASSERT_TRUE(*keys->step());
  EXPECT_EQ(keys->column_text(0), "a/new name.kepub.epub");
  EXPECT_EQ(keys->column_text(1), "a/new name");
  EXPECT_EQ(keys->column_int(2), 0);
}

TEST(Relink, MatchingRules) {
  struct Case {
    const char* name;
    int copies_on_disk;  // copies of the shared content, new names
    bool add_right_hash_wrong_size;
    bool add_temporary_copy;
    std::string expected_first;   // file_state prefix "missing" of the lower id
    std::string expected_second;  // of the higher id
  };
  const Case cases[] = {
      {"two rows two copies", 2, false, false, "0", "0"},
      {"two rows one copy", 1, false, false, "0", "1"},
      {"temporary copy is skipped", 0, false, true, "1", "1"},
      {"no copy", 0, true, false, "1", "1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TestFolder folder;
    auto library = testing::library_on(folder.path());
    const std::int64_t first = add_book_file(*library, "one.epub", "same bytes");
    const std::int64_t second = add_book_file(*library, "two.epub", "same bytes");
    std::filesystem::remove(folder / "one.epub");
    std::filesystem::remove(folder / "two.epub");
    for (int i = 0; i < c.copies_on_disk; ++i)
      write_text(folder / ("moved/copy" + std::to_string(i) + ".epub"), "same bytes");
    if (c.add_right_hash_wrong_size) write_text(folder / "other.epub", "same bytes plus");
    if (c.add_temporary_copy) write_text(folder / ".tarnobooks-tmp-1-2-abcd.partial", "same bytes");
    mark_missing(*library);
    ASSERT_TRUE(moved_files_relink(*library).has_value());
    EXPECT_EQ(file_state(*library, first).substr(0, 1), c.expected_first);
    EXPECT_EQ(file_state(*library, second).substr(0, 1), c.expected_second);
  }
}

TEST(Relink, FileAlreadyReferencedIsNeverConsidered) {
  testing::TestFolder folder;
  auto library = testing::library_on(folder.path());
  const std::int64_t lost = add_book_file(*library, "lost.epub", "twin");
  add_book_file(*library, "kept.epub", "twin");
  std::filesystem::remove(folder / "lost.epub");
  mark_missing(*library);
  EXPECT_EQ(moved_files_relink(*library), 0u);
  EXPECT_EQ(file_state(*library, lost).substr(0, 1), "1");
}

TEST(Relink, ConditionsAreCheckedAgainBeforeTheUpdate) {
  testing::TestFolder folder;
  auto library = testing::library_on(folder.path());
  const std::int64_t id = add_book_file(*library, "a.epub", "bytes");
  std::filesystem::rename(folder / "a.epub", folder / "b.epub");
  mark_missing(*library);
  auto plan = relink_prepare(*library);
  ASSERT_TRUE(plan.has_value() && plan->has_value());
  const std::vector<Relink> relinks = relink_match(**plan);
  ASSERT_EQ(relinks.size(), 1u);
  EXPECT_EQ(relinks[0].path, "b.epub");
  std::filesystem::remove(folder / "b.epub");  // gone between the walk and the update
  EXPECT_EQ(relinks_apply(*library, relinks), 0u);
  EXPECT_EQ(file_state(*library, id).substr(0, 1), "1");

  // A relink naming a path outside the library is refused.
  write_text(folder / "b.epub", "bytes");
  EXPECT_EQ(relinks_apply(*library, {{id, "../b.epub", 5, 0}}), 0u);
  EXPECT_EQ(relinks_apply(*library, {{id, "b.epub", 5, 0}}), 1u);
}

TEST(Relink, NothingMissingAndReadOnly) {
  testing::TestFolder folder;
  auto library = testing::library_on(folder.path());
  add_book_file(*library, "a.epub", "x");
  auto plan = relink_prepare(*library);
  ASSERT_TRUE(plan.has_value());
  EXPECT_FALSE(plan->has_value());
  library->read_only = ReadOnlyState::requested;
  auto refused = moved_files_relink(*library);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code(), "library.read_only");
}

TEST(Relink, WalkSkipsTheHiddenFolder) {
  testing::TestFolder folder;
  write_text(folder / ".tarnobooks/covers/ab/x.jpg", "c");
  write_text(folder / "a/b.epub", "b");
  write_text(folder / "c.pdf", "c");
  std::vector<std::string> files = library_files_walk(folder.path());
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"a/b.epub", "c.pdf"}));
}

// A copy with the right content in a folder the scan passes over belongs to
// someone else (a desktop trash, another library) and is never linked.
TEST(Relink, CopiesInFoldersTheScanSkipsAreNeverUsed) {
  struct Case {
    const char* name;
    std::string copy;                 // where the copy sits
    std::vector<std::string> beside;  // files that make the folder what it is
    std::string missing;              // "1" when the row must stay missing
  };
  const Case cases[] = {
      {"plain folder", "moved/a.epub", {}, "0"},
      {"desktop trash", ".Trash-1000/files/a.epub", {}, "1"},
      {"hidden folder deeper down", "moved/.hidden/a.epub", {}, "1"},
      {"recycle bin", "$RECYCLE.BIN/a.epub", {}, "1"},
      {"nested library", "Other/a.epub", {"Other/.tarnobooks/library.sqlite"}, "1"},
      {"calibre library", "Calibre/Author/a.epub", {"Calibre/metadata.db"}, "1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TestFolder folder;
    auto library = testing::library_on(folder.path());
    const std::int64_t id = add_book_file(*library, "one.epub", "the book's bytes");
    std::filesystem::remove(folder / "one.epub");
    write_text(folder / c.copy, "the book's bytes");
    for (const std::string& file : c.beside) write_text(folder / file, "x");
    mark_missing(*library);
    ASSERT_TRUE(moved_files_relink(*library).has_value());
    EXPECT_EQ(file_state(*library, id).substr(0, 1), c.missing);
  }
}

}  // namespace
}  // namespace tarno::import
