#include "edit/name_organize.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "records/book_record_test_support.h"

namespace tarno::edit {
namespace {

using ::tarno::records::UndoAction;
using ::tarno::testing::LibraryFixture;

struct Names : LibraryFixture {
  std::int64_t a = 0, b = 0, c = 0;
  Names() {
    a = add_book("A");
    b = add_book("B");
    c = add_book("C");
    exec("INSERT INTO tags(id, name, name_key) VALUES (1, 'sf', 'sf'), (2, 'Fantasy', 'fantasy'), (3, 'old', 'old')");
    exec(
        "INSERT INTO authors(id, name, sort, name_key) VALUES (1, 'tolkien', NULL, 'tolkien'), "
        "(2, 'Smith, John', NULL, 'smith, john'), (3, 'john smith', NULL, 'john smith'), (4, 'Nobody', NULL, "
        "'nobody')");
    exec("INSERT INTO series(id, name, sort, name_key) VALUES (1, 'saga', NULL, 'saga'), (2, 'Epic', NULL, 'epic')");
    exec(fmt::format("INSERT INTO book_tags(book_id, tag_id) VALUES ({0}, 1), ({1}, 1), ({1}, 2), ({2}, 2)", a, b, c));
    exec(
        fmt::format("INSERT INTO book_authors(book_id, author_id, role, position) VALUES ({0}, 1, 'author', 0), "
                    "({1}, 1, 'author', 0), ({2}, 3, 'author', 0)",
                    a, b, c));
    exec(
        fmt::format("INSERT INTO book_series(book_id, series_id, idx, position) VALUES ({0}, 1, 3, 0), "
                    "({1}, 2, NULL, 0)",
                    a, b));
  }
  std::string text(const std::string& query) {
    auto st = db().prepare(query);
    EXPECT_TRUE(st.has_value());
    auto row = st->step();
    EXPECT_TRUE(row && *row) << query;
    return st->column_text(0);
  }
  std::uint8_t last_action() { return static_cast<std::uint8_t>(library().undo().undo.back().action); }
};

TEST(NameOrganize, TagRenameCaseChangeRewritesBooks) {
  Names fx;
  const std::int64_t rev = fx.scalar(fmt::format("SELECT revision FROM books WHERE id = {}", fx.a));
  auto out = tag_rename(fx.library(), fx.library().undo(), 1, "  Sf  ");
  ASSERT_TRUE(out) << out.error().display();
  EXPECT_TRUE(out->command);
  EXPECT_EQ(out->changed.size(), 2u);
  EXPECT_EQ(fx.text("SELECT name FROM tags WHERE id = 1"), "Sf");
  EXPECT_EQ(fx.scalar(fmt::format("SELECT revision FROM books WHERE id = {}", fx.a)), rev + 1);
  EXPECT_EQ(fx.last_action(), static_cast<std::uint8_t>(UndoAction::tag_rename));
}

TEST(NameOrganize, TagRenameOntoOtherKeyMerges) {
  Names fx;
  auto out = tag_rename(fx.library(), fx.library().undo(), 1, "FANTASY");
  ASSERT_TRUE(out) << out.error().display();
  EXPECT_EQ(out->changed.size(), 2u);  // b carried both tags and loses one
  EXPECT_EQ(fx.text("SELECT name FROM tags WHERE id = 2"), "Fantasy");
  EXPECT_EQ(fx.scalar("SELECT count(*) FROM book_tags WHERE tag_id = 1"), 0);
  EXPECT_EQ(fx.scalar("SELECT count(*) FROM book_tags WHERE tag_id = 2"), 3);
  EXPECT_EQ(fx.scalar("SELECT count(*) FROM tags WHERE id = 1"), 1);
  EXPECT_EQ(fx.last_action(), static_cast<std::uint8_t>(UndoAction::tag_rename));
}

TEST(NameOrganize, NothingToDoAnswersNoCommand) {
  struct Case {
    const char* name;
    std::function<Result<UndoableOutcome>(Library&, UndoHistory&)> run;
    const char* check;  // a value that must be unchanged
    const char* expected;
  };
  const Case cases[] = {
      {"tag to its own name", [](Library& l, UndoHistory& h) { return tag_rename(l, h, 1, " sf "); },
       "SELECT name FROM tags WHERE id = 1", "sf"},
      {"tag on no book renamed alone", [](Library& l, UndoHistory& h) { return tag_rename(l, h, 3, "Older"); },
       "SELECT name || '|' || name_key FROM tags WHERE id = 3", "Older|older"},
      {"author on no book renamed alone", [](Library& l, UndoHistory& h) { return author_rename(l, h, 4, "Somebody"); },
       "SELECT name FROM authors WHERE id = 4", "Somebody"},
      {"author on no book clashing changes nothing",
       [](Library& l, UndoHistory& h) { return author_rename(l, h, 4, "TOLKIEN"); },
       "SELECT name FROM authors WHERE id = 4", "Nobody"},
      {"delete of a tag on no book",
       [](Library& l, UndoHistory& h) {
         return tags_delete(l, h, {3, 3});
       },
       "SELECT name FROM tags WHERE id = 3", "old"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Names fx;
    auto out = c.run(fx.library(), fx.library().undo());
    ASSERT_TRUE(out) << out.error().display();
    EXPECT_FALSE(out->command);
    EXPECT_TRUE(out->changed.empty());
    EXPECT_TRUE(fx.library().undo().undo.empty());
    EXPECT_EQ(fx.text(c.check), c.expected);
  }
}

TEST(NameOrganize, RefusalsChangeNothing) {
  struct Case {
    const char* name;
    std::function<Result<UndoableOutcome>(Library&, UndoHistory&)> run;
    const char* message;
  };
  const Case cases[] = {
      {"blank tag name", [](Library& l, UndoHistory& h) { return tag_rename(l, h, 99, "   "); }, "empty tag name"},
      {"unknown tag", [](Library& l, UndoHistory& h) { return tag_rename(l, h, 99, "x"); }, "no such tag"},
      {"blank author", [](Library& l, UndoHistory& h) { return author_rename(l, h, 99, "\t"); }, "empty author name"},
      {"unknown author", [](Library& l, UndoHistory& h) { return author_rename(l, h, 99, "x"); }, "no such author"},
      {"blank series", [](Library& l, UndoHistory& h) { return series_rename(l, h, 1, " "); }, "empty series name"},
      {"unknown series", [](Library& l, UndoHistory& h) { return series_rename(l, h, 99, "x"); }, "no such series"},
      {"delete with one unknown tag",
       [](Library& l, UndoHistory& h) {
         return tags_delete(l, h, {1, 99});
       },
       "no such tag"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Names fx;
    auto out = c.run(fx.library(), fx.library().undo());
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().code(), "library.invalid");
    EXPECT_NE(out.error().display().find(c.message), std::string::npos) << out.error().display();
    EXPECT_EQ(fx.scalar("SELECT count(*) FROM book_tags"), 4);
    EXPECT_TRUE(fx.library().undo().undo.empty());
  }
}

TEST(NameOrganize, AuthorNaturalFormClashMergesIntoStoredSpelling) {
  Names fx;
  auto out = author_rename(fx.library(), fx.library().undo(), 3, "John Smith");
  ASSERT_TRUE(out) << out.error().display();
  EXPECT_TRUE(out->command);
  EXPECT_EQ(out->changed.size(), 1u);
  EXPECT_EQ(fx.scalar(fmt::format("SELECT author_id FROM book_authors WHERE book_id = {}", fx.c)), 2);
  EXPECT_EQ(fx.text("SELECT name FROM authors WHERE id = 2"), "Smith, John");
  EXPECT_EQ(fx.last_action(), static_cast<std::uint8_t>(UndoAction::author_merge));
}

TEST(NameOrganize, AuthorAndSeriesRenameKeepIds) {
  Names fx;
  auto out = author_rename(fx.library(), fx.library().undo(), 1, "Tolkien");
  ASSERT_TRUE(out) << out.error().display();
  EXPECT_EQ(out->changed.size(), 2u);
  EXPECT_EQ(fx.text("SELECT name FROM authors WHERE id = 1"), "Tolkien");
  EXPECT_EQ(fx.last_action(), static_cast<std::uint8_t>(UndoAction::author_rename));
  auto merged = series_rename(fx.library(), fx.library().undo(), 1, "EPIC");
  ASSERT_TRUE(merged) << merged.error().display();
  EXPECT_EQ(merged->changed.size(), 1u);
  EXPECT_EQ(fx.scalar(fmt::format("SELECT series_id FROM book_series WHERE book_id = {}", fx.a)), 2);
  EXPECT_EQ(fx.text(fmt::format("SELECT idx FROM book_series WHERE book_id = {}", fx.a)), "3.0");
  EXPECT_EQ(fx.last_action(), static_cast<std::uint8_t>(UndoAction::series_merge));
}

TEST(NameOrganize, TagsDeleteTakesTagsOffAllBooks) {
  Names fx;
  fx.exec(fmt::format("UPDATE books SET trashed_at = '2024-02-02T00:00:00.000Z' WHERE id = {}", fx.c));
  auto out = tags_delete(fx.library(), fx.library().undo(), {2, 1, 2});
  ASSERT_TRUE(out) << out.error().display();
  EXPECT_EQ(out->changed.size(), 3u);  // the trashed book too
  EXPECT_EQ(fx.scalar("SELECT count(*) FROM book_tags"), 0);
  EXPECT_EQ(fx.scalar("SELECT count(*) FROM tags"), 3);
  EXPECT_EQ(fx.last_action(), static_cast<std::uint8_t>(UndoAction::tag_delete));
}

}  // namespace
}  // namespace tarno::edit
