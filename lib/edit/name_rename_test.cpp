#include "edit/name_rename.h"

#include <gtest/gtest.h>

#include "records/book_record_test_support.h"
#include "records/names.h"
#include "records/provenance.h"

namespace tarno::edit {
using namespace ::tarno::book;
using namespace ::tarno::store;
using namespace ::tarno::records;
using namespace ::tarno::opening;
}  // namespace tarno::edit

namespace tarno::edit {
namespace {

using testing::LibraryFixture;

constexpr const char* kNow = "2025-02-02T00:00:00.000Z";

struct Books {
  std::int64_t a = 0, b = 0;
};

Books two_books_by(LibraryFixture& fx) {
  Books books{fx.add_book("A"), fx.add_book("B")};
  fx.exec("INSERT INTO authors(id, name, sort, name_key) VALUES (1, 'Ann Old', 'Old, Ann', 'ann old')");
  fx.exec("INSERT INTO series(id, name, sort, name_key) VALUES (1, 'saga', 'saga', 'saga')");
  fx.exec("INSERT INTO tags(id, name, name_key) VALUES (1, 'sf', 'sf')");
  for (std::int64_t id : {books.a, books.b}) {
    fx.exec(
        fmt::format("INSERT INTO book_authors(book_id, author_id, role, position) VALUES ({}, 1, 'author', 0)", id));
    fx.exec(fmt::format("INSERT INTO book_series(book_id, series_id, idx, position) VALUES ({}, 1, 1, 0)", id));
    fx.exec(fmt::format("INSERT INTO book_tags(book_id, tag_id) VALUES ({}, 1)", id));
    fx.add_file(id, fmt::format("Ann Old/saga/{}.epub", id));
  }
  return books;
}

TEST(NameRename, RowsBooksProvenanceAndUndo) {
  struct Case {
    const char* name;
    std::function<Result<UndoableOutcome>(Library&, UndoHistory&, const std::vector<std::int64_t>&)> store;
    const char* row_query;
    const char* expected_name;
    const char* field;
    bool timed;
    UndoAction action;
  };
  const Case cases[] = {
      {"series capitals",
       [](Library& l, UndoHistory& h, const std::vector<std::int64_t>& ids) {
         return series_rename_store(l, h, ids,
                                    RenameRequest{1, "Saga", "saga", "saga", name_fold("Saga"), false, {}, kNow});
       },
       "SELECT name || '|' || ifnull(sort, '-') FROM series WHERE id = 1", "Saga|-", "series", true,
       UndoAction::series_rename},
      {"author",
       [](Library& l, UndoHistory& h, const std::vector<std::int64_t>& ids) {
         return author_rename_store(
             l, h, ids, RenameRequest{1, "Ann New", "Ann Old", "Old, Ann", name_fold("Ann New"), false, {}, kNow});
       },
       "SELECT name || '|' || ifnull(sort, '-') FROM authors WHERE id = 1", "Ann New|-", "authors", true,
       UndoAction::author_rename},
      {"tag",
       [](Library& l, UndoHistory& h, const std::vector<std::int64_t>& ids) {
         return tag_rename_store(l, h, ids, TagRenameRequest{1, "Science Fiction", "sf", name_fold("Science Fiction")});
       },
       "SELECT name FROM tags WHERE id = 1", "Science Fiction", "tags", false, UndoAction::tag_rename},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LibraryFixture fx;
    ASSERT_TRUE(fx.ok());
    const Books books = two_books_by(fx);
    UndoHistory history;
    auto out = c.store(fx.library(), history, {books.a, 999, books.b, books.a});
    ASSERT_TRUE(out.has_value()) << out.error().display();
    EXPECT_EQ(fx.text(c.row_query), c.expected_name);
    ASSERT_EQ(out->changed.size(), 2u);
    EXPECT_EQ(out->changed[0], (ChangedBook{books.a, 2, BookChangeKind::changed}));
    ASSERT_EQ(history.undo.size(), 1u);
    EXPECT_EQ(history.undo[0].action, c.action);
    EXPECT_EQ(history.undo[0].steps.size(), 1u);
    auto rows = provenance_read(fx.db(), books.b);
    ASSERT_EQ(rows->size(), 1u);
    EXPECT_EQ((*rows)[0].field, c.field);
    EXPECT_EQ((*rows)[0].at.has_value(), c.timed);
    EXPECT_EQ(fx.scalar("SELECT count(*) FROM rename_jobs"), 0);
  }
}

TEST(NameRename, AuthorRenameQueuesMovedBooksAndRecomputesKeys) {
  LibraryFixture fx;
  ASSERT_TRUE(fx.ok());
  const Books books = two_books_by(fx);
  UndoHistory history;
  auto out =
      author_rename_store(fx.library(), history, {books.a, books.b},
                          RenameRequest{1, "Ann New", "Ann Old", std::nullopt, name_fold("Ann New"), true, {}, kNow});
  ASSERT_TRUE(out.has_value()) << out.error().display();
  EXPECT_EQ(fx.scalar("SELECT count(*) FROM rename_jobs"), 2);
  EXPECT_EQ(fx.text(fmt::format("SELECT match_key FROM books WHERE id = {}", books.a)), "a|ann new");
  EXPECT_EQ(fx.text(fmt::format("SELECT modified_at FROM books WHERE id = {}", books.a)), kNow);
}

TEST(NameRename, FailuresLeaveEverythingAsItWas) {
  LibraryFixture fx;
  ASSERT_TRUE(fx.ok());
  const Books books = two_books_by(fx);
  fx.exec("INSERT INTO series(id, name, name_key) VALUES (2, 'Taken', 'taken')");
  UndoHistory history;
  auto taken = series_rename_store(fx.library(), history, {books.a},
                                   RenameRequest{1, "Taken", "saga", "saga", "taken", false, {}, kNow});
  ASSERT_FALSE(taken.has_value());
  EXPECT_EQ(fx.text("SELECT name FROM series WHERE id = 1"), "saga");

  fx.exec(
      fmt::format("CREATE TEMP TRIGGER boom BEFORE INSERT ON provenance WHEN NEW.book_id = {} "
                  "BEGIN SELECT RAISE(ABORT, 'injected'); END",
                  books.b));
  auto failed = tag_rename_store(fx.library(), history, {books.a, books.b}, TagRenameRequest{1, "x", "sf", "x"});
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(fx.text("SELECT name FROM tags WHERE id = 1"), "sf");
  EXPECT_EQ(fx.scalar(fmt::format("SELECT revision FROM books WHERE id = {}", books.a)), 1);
  EXPECT_TRUE(history.undo.empty());

  auto none = tag_rename_store(fx.library(), history, {777}, TagRenameRequest{1, "x", "sf", "x"});
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().code(), "library.book_not_found");
  EXPECT_EQ(fx.text("SELECT name FROM tags WHERE id = 1"), "sf");
}

}  // namespace
}  // namespace tarno::edit
