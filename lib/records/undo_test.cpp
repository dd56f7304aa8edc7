#include "records/undo.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "records/book_record_test_support.h"

namespace tarno::records {
using namespace ::tarno::book;
using namespace ::tarno::store;
using namespace ::tarno::opening;
}  // namespace tarno::records

namespace tarno::records {
namespace {

using testing::LibraryFixture;

UndoEntry entry_with(std::size_t books, std::size_t steps) {
  UndoEntry e;
  e.books.resize(books);
  e.steps.resize(steps, UndoStep{undo_step::TagRename{}});
  return e;
}

TEST(BookIdsDedup, KeepsFirstSeenOrderAndCaps) {
  EXPECT_EQ(*book_ids_dedup({3, 1, 3, 2, 1}), (std::vector<std::int64_t>{3, 1, 2}));
  EXPECT_TRUE(book_ids_dedup(std::vector<std::int64_t>(100000, 7)).has_value());
  auto over = book_ids_dedup(std::vector<std::int64_t>(100001, 7));
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error().detail, "too many books");
}

TEST(UndoHistory, RecordNumbersAndSizeRule) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::size_t, std::size_t>> entries;  // (books, steps) pushed in order
    std::size_t kept;
  };
  const Case cases[] = {
      {"under limits", {{1, 0}, {0, 2}}, 2},
      {"more than 100 entries", std::vector<std::pair<std::size_t, std::size_t>>(105, {1, 0}), 100},
      {"over 50,000 changes", {{30000, 0}, {20000, 0}, {1, 0}}, 2},
      {"newest alone too big", {{10, 0}, {60000, 0}}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UndoHistory history;
    history.redo.push_back(UndoEntry{});
    for (auto [books, steps] : c.entries) {
      UndoEntry e = entry_with(books, steps);
      auto number = undo_record(history, UndoAction::edit, std::move(e.books), std::move(e.steps));
      ASSERT_TRUE(number.has_value());
      EXPECT_EQ(*number, history.last_number);
    }
    EXPECT_TRUE(history.redo.empty());
    EXPECT_EQ(history.undo.size(), c.kept);
    EXPECT_EQ(history.undo.back().number, c.entries.size());
  }
  UndoHistory untouched;
  untouched.redo.push_back(UndoEntry{});
  EXPECT_FALSE(undo_record(untouched, UndoAction::edit, {}, {}).has_value());
  EXPECT_EQ(untouched.redo.size(), 1u);
  EXPECT_EQ(untouched.last_number, 0u);
}

TEST(BookSnapshot, ReadsAndComparesEveryField) {
  LibraryFixture fx;
  ASSERT_TRUE(fx.ok());
  const auto id = fx.add_book("Book");
  const auto file = fx.add_file(id, "b/Book.epub");
  fx.exec(fmt::format("INSERT INTO file_positions(file_id, locator, fraction, updated_at) VALUES ({}, 'loc', 1, 'U')",
                      file));
  fx.exec("INSERT INTO collections(id, uid, name, created_at) VALUES (5, 'c5', 'C', 'T'), (2, 'c2', 'D', 'T')");
  fx.exec(fmt::format("INSERT INTO collection_books(collection_id, book_id) VALUES (5, {0}), (2, {0})", id));
  auto snap = book_snapshot_read(fx.db(), id);
  ASSERT_TRUE(snap.has_value()) << snap.error().display();
  ASSERT_TRUE(snap->has_value());
  const BookSnapshot& s = **snap;
  EXPECT_EQ(s.collections, (std::vector<std::int64_t>{2, 5}));
  ASSERT_EQ(s.positions.size(), 1u);
  EXPECT_EQ(s.positions[0].fraction, 1.0);  // an integer value reads as a float
  EXPECT_FALSE(*book_snapshot_read(fx.db(), 999));

  struct Case {
    const char* name;
    std::function<void(BookSnapshot&)> change;
  };
  const Case cases[] = {
      {"title", [](BookSnapshot& x) { x.meta.title = "Other"; }},
      {"cover fit", [](BookSnapshot& x) { x.cover_fit = "crop"; }},
      {"trashed", [](BookSnapshot& x) { x.trashed_at = "T"; }},
      {"collections", [](BookSnapshot& x) { x.collections.push_back(9); }},
      {"reading", [](BookSnapshot& x) { x.reading = ReadingState{}; }},
      {"position fraction", [](BookSnapshot& x) { x.positions[0].fraction = 0.5; }},
      {"nan never equal", [](BookSnapshot& x) { x.positions[0].fraction = std::numeric_limits<double>::quiet_NaN(); }},
      {"provenance", [](BookSnapshot& x) { x.provenance["title"] = ProvenanceEntry{"title"}; }},
  };
  EXPECT_TRUE(s == s);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BookSnapshot changed = s;
    c.change(changed);
    EXPECT_FALSE(changed == s);
    if (std::string_view(c.name) == "nan never equal") {
      EXPECT_FALSE(changed == changed);
    }
  }
  // A damaged position (text where a number belongs) fails the read.
  fx.exec("PRAGMA ignore_check_constraints = ON");
  fx.exec(fmt::format("UPDATE file_positions SET fraction = 'x' WHERE file_id = {}", file));
  EXPECT_FALSE(book_snapshot_read(fx.db(), id).has_value());
}

TEST(UndoableChange, FrameReportsStepsAndRollsBack) {
  LibraryFixture fx;
  ASSERT_TRUE(fx.ok());
  const auto a = fx.add_book("A");
  const auto b = fx.add_book("B");
  UndoHistory history;
  auto body = [&](sql::Database& db, const std::vector<std::int64_t>& ids) -> Result<std::vector<UndoStep>> {
    EXPECT_EQ(ids, (std::vector<std::int64_t>{a}));
    if (auto r = db.exec(fmt::format("UPDATE books SET revision = revision + 1 WHERE id = {}", b)); !r) {
      return fail(LibraryError::internal(r.error().message));
    }
    return std::vector<UndoStep>{undo_step::FileMoved{7, a, b}};
  };
  auto out = undoable_change(fx.library(), history, UndoAction::merge, {a, 404}, body);
  ASSERT_TRUE(out.has_value()) << out.error().display();
  // No snapshot change for a, but the step reports both books.
  EXPECT_EQ(out->changed, (std::vector<ChangedBook>{{a, 1, BookChangeKind::changed}, {b, 2, BookChangeKind::changed}}));
  ASSERT_TRUE(out->command.has_value());

  auto failing = [&](sql::Database& db, const std::vector<std::int64_t>&) -> Result<std::vector<UndoStep>> {
    (void)db.exec(fmt::format("UPDATE books SET title = 'Changed' WHERE id = {}", a));
    return fail(LibraryError::internal("injected"));
  };
  auto failed = undoable_change(fx.library(), history, UndoAction::edit, {a}, failing);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(fx.text(fmt::format("SELECT title FROM books WHERE id = {}", a)), "A");
  EXPECT_EQ(history.undo.size(), 1u);
  EXPECT_TRUE(sqlite3_get_autocommit(fx.db().get()));

  auto none = undoable_change(fx.library(), history, UndoAction::edit, {404}, failing);
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().code(), "library.book_not_found");
}

}  // namespace
}  // namespace tarno::records

namespace tarno::records {
namespace {

using testing::LibraryFixture;

// Three books with every part a snapshot holds, one bare book, and ids that
// repeat or name no book.
TEST(BookSnapshotsRead, EqualsTheOneBookRead) {
  LibraryFixture fx;
  ASSERT_TRUE(fx.ok());
  const std::int64_t a = fx.add_book("Alpha");
  const std::int64_t b = fx.add_book("Beta");
  const std::int64_t c = fx.add_book("Gamma");
  const std::int64_t bare = fx.add_book("Bare");
  const std::int64_t file_a = fx.add_file(a, "a.epub");
  const std::int64_t file_b = fx.add_file(b, "b.epub");
  const std::int64_t file_b2 = fx.add_file(b, "b.pdf", "pdf");
  fx.exec(
      "INSERT INTO authors(id, name, sort, name_key) VALUES (1, 'Ann Writer', 'Writer, Ann', 'ann writer'), "
      "(2, 'Tom Trans', NULL, 'tom trans')");
  fx.exec(
      fmt::format("INSERT INTO book_authors(book_id, author_id, role, position) VALUES ({0}, 2, 'translator', 0), "
                  "({0}, 1, 'author', 1), ({1}, 1, 'author', 0), ({2}, 2, 'editor', 0)",
                  a, b, c));
  fx.exec("INSERT INTO series(id, name, name_key) VALUES (1, 'Saga', 'saga'), (2, 'Cycle', 'cycle')");
  fx.exec(
      fmt::format("INSERT INTO book_series(book_id, series_id, idx, position) VALUES ({0}, 2, 1.5, 0), "
                  "({0}, 1, NULL, 1), ({1}, 1, 3, 0)",
                  a, c));
  fx.exec("INSERT INTO tags(id, name, name_key) VALUES (1, 'zeta', 'zeta'), (2, 'Alpha tag', 'alpha tag')");
  fx.exec(fmt::format("INSERT INTO book_tags(book_id, tag_id) VALUES ({0}, 1), ({0}, 2), ({1}, 1)", a, b));
  fx.exec(
      fmt::format("INSERT INTO book_languages(book_id, code, position) VALUES ({0}, 'fr', 1), ({0}, 'en', 0), "
                  "({1}, 'de', 0)",
                  a, c));
  fx.exec(
      fmt::format("INSERT INTO identifiers(book_id, type, value) VALUES ({0}, 'isbn', '9780000000002'), "
                  "({0}, 'asin', 'B000'), ({1}, 'isbn', '9781111111113')",
                  a, b));
  fx.exec(
      fmt::format("INSERT INTO provenance(book_id, field, source, source_id, at) VALUES "
                  "({0}, 'title', 'user', NULL, '2024-02-01T00:00:00.000Z'), ({0}, 'tags', 'file', NULL, NULL), "
                  "({1}, 'title', 'addon', 'org.example.meta', '2024-03-01T00:00:00.000Z')",
                  a, b));
  fx.exec(
      "INSERT INTO collections(id, uid, name, created_at) VALUES (5, 'c5', 'Five', '2024-01-01T00:00:00.000Z'), "
      "(3, 'c3', 'Three', '2024-01-01T00:00:00.000Z')");
  fx.exec(
      fmt::format("INSERT INTO collection_books(collection_id, book_id) VALUES (5, {0}), (3, {0}), (5, {1})", a, c));
  fx.exec(
      fmt::format("UPDATE books SET cover = 'abc', cover_fit = 'crop', favourite = 1, rating = 8, "
                  "publisher = 'Pub', original_title = 'Ur', trashed_at = '2024-05-01T00:00:00.000Z' WHERE id = {}",
                  b));
  fx.exec(
      fmt::format("INSERT INTO reading_state(book_id, status, progress, last_opened_at, updated_at, origin, "
                  "origin_id, origin_name) VALUES ({0}, 'reading', 0.25, '2024-04-01T00:00:00.000Z', "
                  "'2024-04-01T00:00:00.000Z', 'here', NULL, NULL), ({1}, 'finished', 1, NULL, "
                  "'2024-04-02T00:00:00.000Z', 'device', 'k1', 'Kobo')",
                  a, b));
  fx.exec(
      fmt::format("INSERT INTO file_positions(file_id, locator, fraction, updated_at) VALUES "
                  "({0}, 'epubcfi(/6/2)', 0.5, '2024-04-01T00:00:00.000Z'), ({1}, 'page=3', NULL, "
                  "'2024-04-01T00:00:00.000Z'), ({2}, 'epubcfi(/6/4)', 0.1, '2024-04-01T00:00:00.000Z')",
                  file_b2, file_a, file_b));

  const std::vector<std::int64_t> ids = {c, 999, a, bare, b, a};
  auto many = book_snapshots_read(fx.db(), ids);
  ASSERT_TRUE(many.has_value()) << many.error().display();
  ASSERT_EQ(many->size(), ids.size());
  for (std::size_t i = 0; i < ids.size(); ++i) {
    SCOPED_TRACE(ids[i]);
    auto one = book_snapshot_read(fx.db(), ids[i]);
    ASSERT_TRUE(one.has_value());
    ASSERT_EQ((*many)[i].has_value(), one->has_value());
    if (!*one) continue;
    const BookSnapshot& x = *(*many)[i];
    const BookSnapshot& y = **one;
    EXPECT_TRUE(x == y);
    // Equality skips nothing that order could hide: compare the lists too.
    EXPECT_EQ(book_meta_to_json(x.meta), book_meta_to_json(y.meta));
    EXPECT_EQ(x.collections, y.collections);
    EXPECT_EQ(x.positions, y.positions);
  }
  EXPECT_EQ((*many)[2]->meta.people.size(), 2u);
  EXPECT_EQ((*many)[2]->collections, (std::vector<std::int64_t>{3, 5}));
  EXPECT_EQ((*many)[4]->positions.size(), 2u);

  auto revisions = book_revisions_read(fx.db(), {a, 999, b});
  ASSERT_TRUE(revisions.has_value());
  EXPECT_EQ(revisions->size(), 2u);
  EXPECT_EQ(revisions->at(a), *book_revision_get(fx.db(), a));

  auto none = book_snapshots_read(fx.db(), {});
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());
}

// A fraction stored as text is refused as by the one-book read.
TEST(BookSnapshotsRead, RefusesATextFraction) {
  LibraryFixture fx;
  ASSERT_TRUE(fx.ok());
  const std::int64_t a = fx.add_book("Alpha");
  const std::int64_t file = fx.add_file(a, "a.epub");
  fx.exec("PRAGMA ignore_check_constraints = ON");
  fx.exec(
      fmt::format("INSERT INTO file_positions(file_id, locator, fraction, updated_at) VALUES ({}, 'x', 'half', "
                  "'2024-04-01T00:00:00.000Z')",
                  file));
  auto many = book_snapshots_read(fx.db(), {a});
  ASSERT_FALSE(many.has_value());
  EXPECT_EQ(many.error().detail, book_snapshot_read(fx.db(), a).error().detail);
}

}  // namespace
}  // namespace tarno::records
