#include "edit/trash.h"

#include <gtest/gtest.h>

#include "records/book_record_test_support.h"
#include "schema/migration_steps_tally.h"
#include "undo/undo_redo.h"

namespace tarno::edit {
using namespace ::tarno::book;
using namespace ::tarno::store;
using namespace ::tarno::records;
using namespace ::tarno::opening;
using namespace ::tarno::store;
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

// A library of both spaces whose books have every kind of kept count:
// people in two roles, series, tags, formats, languages, ISBNs, statuses,
// favourites, covers and descriptions.
std::vector<std::int64_t> counted_library_fill(LibraryFixture& fx) {
  fx.exec(
      "INSERT INTO authors(id, name, sort, name_key) VALUES (1, 'Ann', NULL, 'ann'), (2, 'Bo', NULL, 'bo');"
      "INSERT INTO series(id, name, sort, name_key) VALUES (1, 'S', NULL, 's');"
      "INSERT INTO tags(id, name, name_key) VALUES (1, 'a', 'a'), (2, 'b', 'b')");
  const char* const statuses[] = {"unread", "reading", "finished", "set_aside"};
  std::vector<std::int64_t> ids;
  for (int i = 0; i < 16; ++i) {
    const std::int64_t id = fx.add_book(fmt::format("Book {}", i));
    ids.push_back(id);
    fx.exec(fmt::format("UPDATE books SET kind = '{}', favourite = {}, description = {}, cover = {} WHERE id = {}",
                        i % 3 == 0 ? "comic" : "book", i % 2, i % 4 == 0 ? "'d'" : "NULL", i % 5 == 0 ? "'c'" : "NULL",
                        id));
    fx.exec(
        fmt::format("INSERT INTO book_authors(book_id, author_id, role, position) VALUES ({0}, {1}, 'author', 0), "
                    "({0}, 1, 'editor', 1)",
                    id, i % 2 + 1));
    if (i % 3 != 2) fx.exec(fmt::format("INSERT INTO book_tags(book_id, tag_id) VALUES ({}, {})", id, i % 2 + 1));
    if (i % 4 == 1) {
      fx.exec(fmt::format("INSERT INTO book_series(book_id, series_id, idx, position) VALUES ({}, 1, 1, 0)", id));
    }
    fx.add_file(id, fmt::format("b{}.epub", i), "epub");
    if (i % 2 == 0) fx.add_file(id, fmt::format("b{}.pdf", i), "pdf");
    fx.exec(fmt::format("INSERT INTO book_languages(book_id, code, position) VALUES ({}, '{}', 0)", id,
                        i % 2 ? "en" : "de"));
    if (i % 3 == 0)
      fx.exec(fmt::format("INSERT INTO identifiers(book_id, type, value) VALUES ({}, 'isbn', '{}')", id, i));
    fx.exec(fmt::format("INSERT INTO reading_state(book_id, status, updated_at) VALUES ({}, '{}', 'x')", id,
                        statuses[i % 4]));
  }
  return ids;
}

std::vector<std::string> tally_rows(LibraryFixture& fx) {
  std::vector<std::string> out;
  auto st = fx.db().prepare("SELECT kind, name, key, n FROM facet_tally WHERE n <> 0 ORDER BY 1, 2, 3");
  EXPECT_TRUE(st.has_value());
  while (st && st->step().value_or(false)) {
    out.push_back(
        fmt::format("{}|{}|{}|{}", st->column_text(0), st->column_text(1), st->column_text(2), st->column_int(3)));
  }
  return out;
}

// The kept counts equal a fresh count, no hold is left behind, and the
// trash count says how many books are in the trash.
void expect_counts_exact(LibraryFixture& fx, std::int64_t in_trash) {
  const auto kept = tally_rows(fx);
  fx.exec("SAVEPOINT fresh");
  fx.exec(schema::detail::tally_fill_sql());
  const auto fresh = tally_rows(fx);
  fx.exec("ROLLBACK TO fresh; RELEASE fresh");
  EXPECT_EQ(kept, fresh);
  EXPECT_EQ(fx.scalar("SELECT count(*) FROM facet_tally_hold"), 0);
  EXPECT_EQ(fx.scalar("SELECT count(*) FROM facet_tally WHERE n < 0"), 0);
  EXPECT_EQ(fx.scalar("SELECT coalesce(sum(n), 0) FROM facet_tally WHERE name = 'trash'"), in_trash);
}

void expect_applied(const Result<undo::UndoRun>& run, std::size_t books) {
  ASSERT_TRUE(run.has_value()) << run.error().display();
  ASSERT_TRUE(run->outcome.has_value());
  EXPECT_EQ(run->outcome->kind, undo::UndoOutcome::Kind::applied);
  EXPECT_EQ(run->outcome->changed.size(), books);
}

// A set moved in and out of the trash as a whole, and through undo and
// redo, leaves the sidebar's kept counts equal to counting the rows afresh.
TEST(BooksTrashChange, KeptCountsFollowTheSetThroughUndoAndRedo) {
  LibraryFixture fx;
  ASSERT_TRUE(fx.ok());
  ASSERT_EQ(fx.scalar("SELECT count(*) FROM sqlite_schema WHERE name = 'facet_tally_hold'"), 1);
  const auto ids = counted_library_fill(fx);
  fx.exec(fmt::format("UPDATE books SET trashed_at = '2020-01-01T00:00:00.000Z' WHERE id = {}", ids[15]));
  expect_counts_exact(fx, 1);
  // Live and trashed books, a repeat and an unknown id.
  const std::vector<std::int64_t> set = {ids[0], ids[1], ids[2], ids[3], ids[6], ids[9], ids[15], ids[0], 999};
  auto trashed = books_trash_change(fx.library(), fx.library().undo(), set, true);
  ASSERT_TRUE(trashed.has_value()) << trashed.error().display();
  EXPECT_EQ(trashed->changed.size(), 6u);
  expect_counts_exact(fx, 7);
  expect_applied(undo::library_undo(fx.library(), std::nullopt), 6);
  expect_counts_exact(fx, 1);
  expect_applied(undo::library_redo(fx.library(), std::nullopt), 6);
  expect_counts_exact(fx, 7);
  auto restored = books_trash_change(fx.library(), fx.library().undo(), set, false);
  ASSERT_TRUE(restored.has_value()) << restored.error().display();
  EXPECT_EQ(restored->changed.size(), 7u);
  expect_counts_exact(fx, 0);
  expect_applied(undo::library_undo(fx.library(), std::nullopt), 7);
  expect_counts_exact(fx, 7);
  expect_applied(undo::library_redo(fx.library(), std::nullopt), 7);
  expect_counts_exact(fx, 0);
}

// A move that fails part way changes no book and no count and leaves no
// hold: the next change is still counted by the triggers.
TEST(BooksTrashChange, FailedMoveLeavesBooksAndCountsAsTheyWere) {
  LibraryFixture fx;
  ASSERT_TRUE(fx.ok());
  const auto ids = counted_library_fill(fx);
  const auto before = tally_rows(fx);
  fx.exec(
      fmt::format("CREATE TEMP TRIGGER refuse_move BEFORE UPDATE OF trashed_at ON books WHEN NEW.id = {} "
                  "BEGIN SELECT RAISE(ABORT, 'refused'); END",
                  ids[4]));
  auto failed = books_trash_change(fx.library(), fx.library().undo(), {ids[0], ids[4], ids[8]}, true);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(fx.scalar("SELECT count(*) FROM books WHERE trashed_at IS NOT NULL"), 0);
  EXPECT_EQ(tally_rows(fx), before);
  fx.exec("DROP TRIGGER temp.refuse_move");
  expect_counts_exact(fx, 0);
  fx.exec(fmt::format("UPDATE books SET trashed_at = 'x' WHERE id = {}", ids[4]));
  expect_counts_exact(fx, 1);
}

}  // namespace
}  // namespace tarno::edit
