#include "upkeep/check_reads.h"

#include <gtest/gtest.h>

#include "upkeep/file_check_test_support.h"

namespace tarno::upkeep {
namespace {

using testing::add_book_file;
using testing::file_state;

TEST(CheckReads, FileRowsComeInIdBatches) {
  testing::TestFolder folder;
  auto library = testing::library_on(folder.path());
  const std::int64_t a = add_book_file(*library, "a.epub", "one");
  const std::int64_t b = add_book_file(*library, "b.epub", "two");
  const std::int64_t c = add_book_file(*library, "c.epub", "three");

  auto first = file_rows_after_read(library->writer(), 0, 2);
  ASSERT_TRUE(first.has_value());
  ASSERT_EQ(first->size(), 2u);
  EXPECT_EQ((*first)[0].id, a);
  EXPECT_EQ((*first)[0].path, "a.epub");
  EXPECT_EQ((*first)[0].size, 3);
  EXPECT_FALSE((*first)[0].missing);
  EXPECT_EQ((*first)[1].id, b);

  auto rest = file_rows_after_read(library->writer(), b, 2);
  ASSERT_TRUE(rest.has_value());
  ASSERT_EQ(rest->size(), 1u);
  EXPECT_EQ((*rest)[0].id, c);

  auto none = file_rows_after_read(library->writer(), c, 2);
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());
}

TEST(CheckReads, MissingMarksAreWrittenTogether) {
  testing::TestFolder folder;
  auto library = testing::library_on(folder.path());
  const std::int64_t a = add_book_file(*library, "a.epub", "one");
  const std::int64_t b = add_book_file(*library, "b.epub", "two");

  ASSERT_TRUE(file_missing_marks_write(*library, {}).has_value());
  EXPECT_FALSE(library->archive_needs_writing);

  ASSERT_TRUE(file_missing_marks_write(*library, {{a, true}, {b, false}}).has_value());
  EXPECT_EQ(file_state(*library, a).substr(0, 1), "1");
  EXPECT_EQ(file_state(*library, b).substr(0, 1), "0");
  EXPECT_TRUE(library->archive_needs_writing);

  // A library that may not be written keeps its marks.
  library->archive_needs_writing = false;
  library->read_only = store::ReadOnlyState::requested;
  ASSERT_TRUE(file_missing_marks_write(*library, {{a, false}}).has_value());
  EXPECT_EQ(file_state(*library, a).substr(0, 1), "1");
  EXPECT_FALSE(library->archive_needs_writing);
}

TEST(CheckReads, SoundDatabaseAndIndexPass) {
  testing::TestFolder folder;
  auto library = testing::library_on(folder.path());
  add_book_file(*library, "a.epub", "one");

  auto lines = integrity_check_read(library->writer());
  ASSERT_TRUE(lines.has_value());
  EXPECT_EQ(*lines, std::vector<std::string>{"ok"});
  EXPECT_TRUE(search_index_check(library->writer()).has_value());

  // Before schema version 10 there is nothing to wait for.
  auto copies = copies_waiting_read(*library);
  ASSERT_TRUE(copies.has_value());
  EXPECT_TRUE(copies->empty());
}

}  // namespace
}  // namespace tarno::upkeep
