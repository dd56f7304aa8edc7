#include "edit/trash.h"

#include <gtest/gtest.h>

#include "records/book_record_test_support.h"

namespace tarno::edit {
using namespace ::tarno::book;
using namespace ::tarno::store;
using namespace ::tarno::records;
using namespace ::tarno::opening;
}  // namespace tarno::edit

namespace tarno::edit {
namespace {

using testing::LibraryFixture;

TEST(BooksTrashChange, TrashAndRestoreRules) {
  LibraryFixture fx;
  ASSERT_TRUE(fx.ok());
  const auto live = fx.add_book("Live");
  const auto gone = fx.add_book("Gone");
  fx.exec(fmt::format("UPDATE books SET trashed_at = '2020-01-01T00:00:00.000Z' WHERE id = {}", gone));
  fx.exec(fmt::format(
      "INSERT INTO reading_state(book_id, status, progress, updated_at) VALUES ({}, 'reading', 0.5, 'U')", live));
  UndoHistory history;

  auto trashed = books_trash_change(fx.library(), history, {live, gone, live, 999}, true);
  ASSERT_TRUE(trashed.has_value()) << trashed.error().display();
  ASSERT_EQ(trashed->changed.size(), 1u);
  EXPECT_EQ(trashed->changed[0], (ChangedBook{live, 2, BookChangeKind::trashed}));
  ASSERT_TRUE(trashed->command.has_value());
  EXPECT_EQ(history.undo.back().action, UndoAction::trash);
  EXPECT_EQ(fx.scalar(fmt::format("SELECT revision FROM books WHERE id = {}", gone)), 1);
  EXPECT_TRUE(fx.library().archive_needs_writing);

  auto again = books_trash_change(fx.library(), history, {live}, true);
  ASSERT_TRUE(again.has_value());
  EXPECT_TRUE(again->changed.empty());
  EXPECT_FALSE(again->command.has_value());
  EXPECT_EQ(history.undo.size(), 1u);

  auto restored = books_trash_change(fx.library(), history, {live}, false);
  ASSERT_TRUE(restored.has_value());
  ASSERT_EQ(restored->changed.size(), 1u);
  EXPECT_EQ(restored->changed[0], (ChangedBook{live, 3, BookChangeKind::restored}));
  EXPECT_EQ(history.undo.back().action, UndoAction::restore);
  // The restored book is exactly as before the trash.
  EXPECT_TRUE(history.undo.front().books[0].before == history.undo.back().books[0].after);
  EXPECT_EQ(fx.scalar(fmt::format("SELECT count(*) FROM reading_state WHERE book_id = {}", live)), 1);

  auto nothing = books_trash_change(fx.library(), history, {12345}, true);
  ASSERT_TRUE(nothing.has_value());
  EXPECT_TRUE(nothing->changed.empty());

  library_set_read_only(fx.library(), "test");
  auto refused = books_trash_change(fx.library(), history, {live}, true);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code(), "library.read_only");
}

}  // namespace
}  // namespace tarno::edit
