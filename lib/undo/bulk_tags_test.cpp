// A change of many books writes the search text of its tag links once at
// the end instead of from each link's trigger; these tests hold it to what
// the triggers write, through an edit, its undo and its redo.
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "edit/edit.h"
#include "records/book_record_test_support.h"
#include "records/tag_text_deferral.h"
#include "undo/undo_redo.h"

namespace tarno::undo {
namespace {

using edit::MetaEdit;
using records::kTagTextDeferBooks;
using records::UndoAction;
using testing::LibraryFixture;

// Every book's stored search text, by book id.
std::map<std::int64_t, std::string> texts(LibraryFixture& fx) {
  std::map<std::int64_t, std::string> out;
  auto st = fx.db().prepare("SELECT id, text FROM books_text ORDER BY id");
  EXPECT_TRUE(st.has_value());
  while (st->step().value_or(false)) out[st->column_int(0)] = st->column_text(1);
  return out;
}

// The schema as stored: every trigger's text, by name, and the objects of
// the connection's temporary schema.
std::string schema_text(LibraryFixture& fx) {
  std::string out;
  auto st = fx.db().prepare(
      "SELECT 'main ' || name || ': ' || sql FROM main.sqlite_schema WHERE type = 'trigger' "
      "UNION ALL SELECT 'temp ' || name FROM temp.sqlite_schema ORDER BY 1");
  EXPECT_TRUE(st.has_value());
  while (st->step().value_or(false)) out += st->column_text(0) + "\n";
  return out;
}

// What the triggers would have written: the stored text equals the source
// view for every book, the trigram index matches its content, and `word`
// finds exactly `expected` books.
void expect_search_sound(LibraryFixture& fx, std::string_view word, std::int64_t expected) {
  EXPECT_EQ(fx.scalar("SELECT count(*) FROM books_text"), fx.scalar("SELECT count(*) FROM books"));
  EXPECT_EQ(fx.scalar("SELECT count(*) FROM books_text t JOIN books_search_source s ON s.id = t.id "
                      "WHERE t.text IS NOT s.text"),
            0);
  EXPECT_TRUE(fx.db().exec("INSERT INTO books_search(books_search, rank) VALUES ('integrity-check', 1)").has_value());
  EXPECT_EQ(fx.scalar(fmt::format("SELECT count(*) FROM books_search WHERE books_search MATCH '\"{}\"'", word)),
            expected);
}

TEST(BulkTagText, EditUndoAndRedoWriteWhatTheTriggersWrite) {
  struct Case {
    const char* name;
    std::size_t books;  // below kTagTextDeferBooks: the triggers write each link
  };
  const Case cases[] = {{"deferred", kTagTextDeferBooks + 5}, {"per link", 12}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LibraryFixture fx;
    ASSERT_TRUE(fx.ok());
    fx.exec("INSERT INTO tags(name, name_key) VALUES ('Old shelf', 'old shelf'), ('Kept', 'kept')");
    std::vector<std::int64_t> ids;
    fx.exec("BEGIN");
    for (std::size_t i = 0; i < c.books; ++i) {
      const std::int64_t id = fx.add_book(fmt::format("Book number {}", i));
      ids.push_back(id);
      // Every third book has the tag the edit removes, every fifth one the tag it adds.
      if (i % 3 == 0) fx.exec(fmt::format("INSERT INTO book_tags(book_id, tag_id) VALUES ({}, 1)", id));
      if (i % 5 == 0) fx.exec(fmt::format("INSERT INTO book_tags(book_id, tag_id) VALUES ({}, 2)", id));
    }
    fx.exec("COMMIT");
    const auto texts_before = texts(fx);
    const std::string schema_before = schema_text(fx);

    MetaEdit edit;
    edit.tags_add = {"Kept", "Zephyrshelf"};
    edit.tags_remove = {"Old shelf"};
    auto out = edit::edit_book_as_user(fx.library(), fx.library().undo(), UndoAction::edit, ids, edit);
    ASSERT_TRUE(out.has_value()) << out.error().display();
    EXPECT_EQ(out->changed.size(), ids.size());
    EXPECT_EQ(schema_text(fx), schema_before);  // triggers as stored, no notes left
    expect_search_sound(fx, "zephyrshelf", static_cast<std::int64_t>(ids.size()));
    expect_search_sound(fx, "old shelf", 0);
    const auto texts_edited = texts(fx);

    auto undone = library_undo(fx.library(), std::nullopt);
    ASSERT_TRUE(undone.has_value()) << undone.error().display();
    EXPECT_EQ(schema_text(fx), schema_before);
    expect_search_sound(fx, "zephyrshelf", 0);
    EXPECT_EQ(texts(fx), texts_before);
    EXPECT_EQ(fx.scalar("SELECT count(*) FROM book_tags WHERE tag_id = 1"),
              static_cast<std::int64_t>((c.books + 2) / 3));

    auto redone = library_redo(fx.library(), std::nullopt);
    ASSERT_TRUE(redone.has_value()) << redone.error().display();
    EXPECT_EQ(texts(fx), texts_edited);
    EXPECT_EQ(schema_text(fx), schema_before);
  }
}

// A library whose tag-link trigger is not the one this build writes keeps
// its trigger working for every link: nothing is suspended.
TEST(BulkTagText, AnUnknownTriggerIsLeftToFire) {
  LibraryFixture fx;
  ASSERT_TRUE(fx.ok());
  fx.exec(
      "DROP TRIGGER book_tags_index_link; CREATE TRIGGER book_tags_index_link AFTER INSERT ON book_tags BEGIN\n"
      "DELETE FROM books_text WHERE id = new.book_id;\n"
      "INSERT INTO books_text(id, text) SELECT id, text || ' linked' FROM books_search_source WHERE id = new.book_id;\n"
      "END");
  std::vector<std::int64_t> ids;
  fx.exec("BEGIN");
  for (std::size_t i = 0; i < kTagTextDeferBooks; ++i) ids.push_back(fx.add_book(fmt::format("Book {}", i)));
  fx.exec("COMMIT");
  fx.exec("BEGIN");
  auto deferral = records::TagTextDeferral::begin(fx.db(), ids.size());
  ASSERT_TRUE(deferral.has_value());
  EXPECT_FALSE(deferral->active());
  ASSERT_TRUE(deferral->finish().has_value());
  fx.exec("COMMIT");

  MetaEdit edit;
  edit.tags_add = {"Shelf"};
  auto out = edit::edit_book_as_user(fx.library(), fx.library().undo(), UndoAction::edit, ids, edit);
  ASSERT_TRUE(out.has_value()) << out.error().display();
  EXPECT_EQ(fx.scalar("SELECT count(*) FROM books_text WHERE text LIKE '% linked'"),
            static_cast<std::int64_t>(ids.size()));
}

// A failure inside the change rolls the suspended triggers back with it.
TEST(BulkTagText, ARolledBackChangeKeepsTheTriggers) {
  LibraryFixture fx;
  ASSERT_TRUE(fx.ok());
  const std::string schema_before = schema_text(fx);
  fx.exec("BEGIN");
  auto deferral = records::TagTextDeferral::begin(fx.db(), kTagTextDeferBooks);
  ASSERT_TRUE(deferral.has_value());
  EXPECT_TRUE(deferral->active());
  EXPECT_NE(schema_text(fx), schema_before);
  fx.exec("ROLLBACK");
  EXPECT_EQ(schema_text(fx), schema_before);
  const std::int64_t book = fx.add_book("After");
  fx.exec("INSERT INTO tags(name, name_key) VALUES ('Quillshelf', 'quillshelf')");
  fx.exec(fmt::format("INSERT INTO book_tags(book_id, tag_id) VALUES ({}, 1)", book));
  expect_search_sound(fx, "quillshelf", 1);
}

}  // namespace
}  // namespace tarno::undo
