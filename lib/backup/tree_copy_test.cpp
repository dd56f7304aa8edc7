#include "backup/tree_copy.h"

#include <gtest/gtest.h>

#include "upkeep/file_check_test_support.h"

namespace tarno::backup {
using namespace ::tarno::store;
using namespace ::tarno::schema;
}  // namespace tarno::backup

namespace tarno::backup {
namespace {

using testing::read_text;
using testing::set_mtime_ms;
using testing::write_text;

std::vector<std::string> paths_of(const LibraryTree& tree) {
  std::vector<std::string> paths;
  for (const ListedFile& file : tree.files) paths.push_back(file.path);
  return paths;
}

void make_library(const testing::TestFolder& folder) {
  write_text(folder / "lib/Author/Book.epub", "book");
  write_text(folder / "lib/Author/Book 2.epub", "book two");
  write_text(folder / "lib/.tarnobooks-tmp-12-3-ab12cd34.partial", "unfinished");
  write_text(folder / "lib/.tarnobooks-tmp-aside-x", "set aside");
  write_text(folder / "lib/.tarnobooks/library.sqlite", "db");
  write_text(folder / "lib/.tarnobooks/library.sqlite-wal", "wal");
  write_text(folder / "lib/.tarnobooks/library.lock", "lock");
  write_text(folder / "lib/.tarnobooks/backups/library.sqlite", "old db");
  write_text(folder / "lib/.tarnobooks/covers/ab/ab12.jpg", "cover");
  std::filesystem::create_directories(folder / "lib/empty/folder");
  std::filesystem::create_symlink("Author/Book.epub", folder / "lib/linked.epub");
}

TEST(TreeCopy, ListsWhatAMoveCopies) {
  testing::TestFolder folder;
  make_library(folder);
  auto tree = list_library_tree(folder / "lib");
  ASSERT_TRUE(tree.has_value());
  EXPECT_EQ(paths_of(*tree),
            (std::vector<std::string>{".tarnobooks/backups/library.sqlite", ".tarnobooks/covers/ab/ab12.jpg",
                                      ".tarnobooks-tmp-aside-x", "Author/Book 2.epub", "Author/Book.epub"}));
  EXPECT_EQ(tree->links, (std::vector<std::string>{"linked.epub"}));
  EXPECT_EQ(tree->total_size, 9u + 6u + 5u + 8u + 4u);

  auto missing = list_library_tree(folder / "absent");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().code(), "library.io");
}

TEST(TreeCopy, CopiesResumablyAndVerifies) {
  testing::TestFolder folder;
  make_library(folder);
  set_mtime_ms(folder / "lib/Author/Book.epub", 1'600'000'000'123);
  auto tree = list_library_tree(folder / "lib");
  ASSERT_TRUE(tree.has_value());
  CopiedFiles copied;
  std::vector<MoveProgress> reports;
  auto sink = [&](const MoveProgress& p) { reports.push_back(p); };
  auto first = library_files_copy(folder / "lib", folder / "new/place", *tree, copied, {}, sink);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(*first, TreeCopyOutcome::completed);
  EXPECT_EQ(copied.size(), 5u);
  EXPECT_EQ(read_text(folder / "new/place/Author/Book.epub"), "book");
  EXPECT_EQ(std::filesystem::last_write_time(folder / "new/place/Author/Book.epub"),
            std::filesystem::last_write_time(folder / "lib/Author/Book.epub"));
  EXPECT_TRUE(std::filesystem::is_symlink(folder / "new/place/linked.epub"));
  EXPECT_EQ(read_text(folder / "new/place/linked.epub"), "book");
  EXPECT_FALSE(std::filesystem::exists(folder / "new/place/empty"));
  EXPECT_FALSE(std::filesystem::exists(folder / "new/place/.tarnobooks/library.sqlite"));
  ASSERT_EQ(reports.size(), 5u);
  EXPECT_EQ(reports.back().files_done, 5u);
  EXPECT_EQ(reports.back().bytes_done, tree->total_size);

  // Second pass copies nothing; a touched file is copied again.
  const auto before = std::filesystem::last_write_time(folder / "new/place/Author/Book 2.epub");
  set_mtime_ms(folder / "lib/Author/Book.epub", 1'700'000'000'000);
  write_text(folder / "lib/Author/Book.epub", "BOOK");
  tree = list_library_tree(folder / "lib");
  ASSERT_TRUE(library_files_copy(folder / "lib", folder / "new/place", *tree, copied, {}, {}).has_value());
  EXPECT_EQ(read_text(folder / "new/place/Author/Book.epub"), "BOOK");
  EXPECT_EQ(std::filesystem::last_write_time(folder / "new/place/Author/Book 2.epub"), before);
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder / "new/place")) {
    EXPECT_EQ(entry.path().filename().string().rfind(".tarnobooks-tmp-1", 0), std::string::npos) << entry.path();
  }

  auto verified = library_files_verify(folder / "new/place", copied, std::nullopt, {}, {});
  ASSERT_TRUE(verified.has_value());
  EXPECT_EQ(verified->kind, VerifyOutcome::Kind::verified);

  write_text(folder / "new/place/Author/Book 2.epub", "damaged!");
  std::filesystem::remove(folder / "new/place/.tarnobooks/covers/ab/ab12.jpg");
  verified = library_files_verify(folder / "new/place", copied, std::nullopt, {}, {});
  ASSERT_TRUE(verified.has_value());
  EXPECT_EQ(*verified,
            (VerifyOutcome{VerifyOutcome::Kind::mismatched, {".tarnobooks/covers/ab/ab12.jpg", "Author/Book 2.epub"}}));
  verified = library_files_verify(folder / "new/place", copied,
                                  std::vector<std::string>{"Author/Book.epub", "not/recorded"}, {}, {});
  ASSERT_TRUE(verified.has_value());
  EXPECT_EQ(verified->kind, VerifyOutcome::Kind::verified);
}

TEST(TreeCopy, CancelBeforeFirstFile) {
  testing::TestFolder folder;
  make_library(folder);
  auto tree = list_library_tree(folder / "lib");
  ASSERT_TRUE(tree.has_value());
  CopiedFiles copied;
  auto outcome = library_files_copy(folder / "lib", folder / "dest", *tree, copied, [] { return true; }, {});
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(*outcome, TreeCopyOutcome::cancelled);
  EXPECT_TRUE(copied.empty());
  auto verify =
      library_files_verify(folder / "dest", {{"a", {"x", std::nullopt, 1}}}, std::nullopt, [] { return true; }, {});
  ASSERT_TRUE(verify.has_value());
  EXPECT_EQ(verify->kind, VerifyOutcome::Kind::cancelled);
}

TEST(TreeCopy, UnchangedTest) {
  const CopiedFiles copied = {{"a", {"x", FileTime{5, 6}, 10}}, {"b", {"y", std::nullopt, 3}}};
  struct Case {
    const char* name;
    ListedFile file;
    bool unchanged;
  };
  const Case cases[] = {
      {"same", {"a", FileTime{5, 6}, 10}, true},
      {"other nanoseconds", {"a", FileTime{5, 7}, 10}, false},
      {"other size", {"a", FileTime{5, 6}, 11}, false},
      {"both times absent", {"b", std::nullopt, 3}, true},
      {"one time absent", {"b", FileTime{0, 0}, 3}, false},
      {"not recorded", {"c", std::nullopt, 3}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(file_unchanged_since_copy(copied, c.file), c.unchanged);
  }
}

}  // namespace
}  // namespace tarno::backup
