#include "upkeep/file_check.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include "upkeep/file_check_test_support.h"

namespace tarno::upkeep {
using namespace ::tarno::store;
using namespace ::tarno::schema;
}  // namespace tarno::upkeep

namespace tarno::upkeep {
namespace {

using testing::add_book_file;
using testing::file_state;
using testing::set_mtime_ms;
using testing::write_text;

constexpr std::int64_t kTime = 1'600'000'000'000;

FileCheckCounts check_once(Library& library, std::int64_t limit = 100) {
  auto batch = files_check_batch(library, 0, limit);
  EXPECT_TRUE(batch.has_value());
  files_hash_candidates(*batch);
  auto counts = files_hash_results_apply(library, *batch);
  EXPECT_TRUE(counts.has_value());
  return *counts;
}

TEST(FileCheck, MissingFoundAgainTouchedAndEdited) {
  testing::TestFolder folder;
  auto library = testing::library_on(folder.path());
  const std::int64_t gone = add_book_file(*library, "a/gone.epub", "gone");
  const std::int64_t touched = add_book_file(*library, "a/touched.epub", "same");
  const std::int64_t edited = add_book_file(*library, "b/edited.epub", "old text");
  const std::int64_t folder_row = add_book_file(*library, "c/folder.epub", "x");
  const std::int64_t unsafe = add_book_file(*library, "d/unsafe.epub", "x");
  ASSERT_TRUE(library->writer()
                  .exec("UPDATE files SET path = '../outside.epub' WHERE id = " + std::to_string(unsafe))
                  .has_value());
  write_text(folder / "outside.epub", "x");  // would be found if the path were followed

  std::filesystem::remove(folder / "a/gone.epub");
  std::filesystem::remove(folder / "c/folder.epub");
  std::filesystem::create_directory(folder / "c/folder.epub");
  set_mtime_ms(folder / "a/touched.epub", kTime + 5000);
  write_text(folder / "b/edited.epub", "new text!");
  set_mtime_ms(folder / "b/edited.epub", kTime + 7000);

  EXPECT_EQ(check_once(*library), (FileCheckCounts{false, 0, 3, 3, 0, 1}));
  EXPECT_TRUE(library->archive_needs_writing);
  EXPECT_EQ(file_state(*library, gone), "1,-,-,4," + std::to_string(kTime) + ",a/gone.epub");
  EXPECT_EQ(file_state(*library, touched), "0,-,-,4," + std::to_string(kTime + 5000) + ",a/touched.epub");
  EXPECT_EQ(file_state(*library, edited),
            "0,9," + std::to_string(kTime + 7000) + ",8," + std::to_string(kTime) + ",b/edited.epub");
  EXPECT_EQ(file_state(*library, folder_row).substr(0, 2), "1,");

  // Second run: the known change is counted without hashing, nothing is newly missing.
  library->archive_needs_writing = false;
  auto second = files_check_batch(*library, 0, 100);
  ASSERT_TRUE(second.has_value());
  EXPECT_TRUE(second->candidates.empty());
  EXPECT_EQ(second->counts, (FileCheckCounts{false, 0, 3, 0, 0, 1}));
  EXPECT_FALSE(library->archive_needs_writing);

  // The deleted file comes back with other content: found again and a candidate.
  write_text(folder / "a/gone.epub", "back, longer");
  EXPECT_EQ(check_once(*library), (FileCheckCounts{false, 0, 2, 0, 1, 2}));
  EXPECT_EQ(file_state(*library, gone).substr(0, 5), "0,12,");
}

TEST(FileCheck, ChangeBetweenBatchAndHashIsNotRecorded) {
  testing::TestFolder folder;
  auto library = testing::library_on(folder.path());
  const std::int64_t id = add_book_file(*library, "x.epub", "one");
  write_text(folder / "x.epub", "two!");
  auto batch = files_check_batch(*library, 0, 10);
  ASSERT_TRUE(batch.has_value());
  ASSERT_EQ(batch->candidates.size(), 1u);
  files_hash_candidates(*batch);
  write_text(folder / "x.epub", "three");  // changed again before the results are stored
  auto counts = files_hash_results_apply(*library, *batch);
  ASSERT_TRUE(counts.has_value());
  EXPECT_EQ(file_state(*library, id).substr(0, 6), "0,-,-,");
}

TEST(FileCheck, BatchesByRowsAndByHashBudget) {
  testing::TestFolder folder;
  auto library = testing::library_on(folder.path());
  std::vector<std::int64_t> ids;
  for (const char* name : {"1.pdf", "2.pdf", "3.pdf"}) {
    ids.push_back(add_book_file(*library, name, "small"));
    // Sparse files: 200 MiB each without writing them.
    ASSERT_EQ(::truncate((folder / name).c_str(), 200LL << 20), 0);
  }
  auto first = files_check_batch(*library, 0, 10);
  ASSERT_TRUE(first.has_value());
  ASSERT_EQ(first->candidates.size(), 1u);
  EXPECT_EQ(first->candidates[0].id, ids[0]);
  EXPECT_TRUE(first->counts.more);
  EXPECT_EQ(first->counts.next_after, ids[1] - 1);
  auto second = files_check_batch(*library, first->counts.next_after, 10);
  ASSERT_TRUE(second.has_value());
  ASSERT_EQ(second->candidates.size(), 1u);
  EXPECT_EQ(second->candidates[0].id, ids[1]);

  auto by_rows = files_check_batch(*library, 0, 2);
  ASSERT_TRUE(by_rows.has_value());
  EXPECT_TRUE(by_rows->counts.more);
}

TEST(FileCheck, CheckAllAndReadOnly) {
  testing::TestFolder folder;
  auto library = testing::library_on(folder.path());
  add_book_file(*library, "a.epub", "a");
  add_book_file(*library, "b.epub", "b");
  std::filesystem::remove(folder / "b.epub");
  EXPECT_EQ(library_files_check_all(*library), 1u);

  library->read_only = ReadOnlyState::requested;
  auto refused = files_check_batch(*library, 0, 10);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code(), "library.read_only");
  EXPECT_FALSE(library_files_check_all(*library).has_value());
}

}  // namespace
}  // namespace tarno::upkeep
