#include "records/book_insert.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "edit/edit.h"
#include "opening/store_open.h"
#include "store/test_folder.h"

namespace tarno::records {
using namespace ::tarno::book;
using namespace ::tarno::store;
using namespace ::tarno::edit;
using namespace ::tarno::opening;
}  // namespace tarno::records

namespace tarno::records {
namespace {

using testing::TestFolder;

class BookInsertTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = library_create_at(dir_.path(), {"2.4.0", LibraryOpenOptions::Mode::normal}, std::nullopt, false);
    ASSERT_TRUE(opened) << opened.error().display();
    lib_ = std::move(*opened);
  }
  sql::Database& db() { return lib_->writer(); }
  std::int64_t add(const std::string& title, NewBookExtras extras = {}) {
    BookMeta meta;
    meta.title = title;
    auto id = book_insert(db(), meta, "file", {}, extras);
    EXPECT_TRUE(id) << id.error().display();
    return id.value_or(-1);
  }
  std::string text(const std::string& query) {
    auto st = db().prepare(query);
    if (!st) return "error";
    auto row = st->step();
    if (!row || !*row) return "no row";
    return st->column_is_null(0) ? "NULL" : st->column_text(0);
  }

  TestFolder dir_;
  std::unique_ptr<Library> lib_;
};

TEST_F(BookInsertTest, CleansAndChecksTheRow) {
  struct Case {
    const char* name;
    BookMeta meta;
    NewBookExtras extras;
    const char* error;  // display text, or nullptr
    const char* column;
    const char* stored;
  };
  auto with = [](auto&& change) {
    BookMeta m;
    m.title = "Title";
    change(m);
    return m;
  };
  const Case cases[] = {
      {"blank title", with([](BookMeta& m) { m.title = " \u00A0 "; }), {}, "library.invalid: empty title", "", ""},
      {"trim and NFC", with([](BookMeta& m) { m.title = "  Cafe\u0301 "; }), {}, nullptr, "title", "Caf\u00E9"},
      {"rating 0 is none", with([](BookMeta& m) { m.rating = 0; }), {}, nullptr, "rating", "NULL"},
      {"rating 10", with([](BookMeta& m) { m.rating = 10; }), {}, nullptr, "rating", "10"},
      {"rating 11", with([](BookMeta& m) { m.rating = 11; }), {}, "library.invalid: rating out of range", "", ""},
      {"empty description", with([](BookMeta& m) { m.description = "  "; }), {}, nullptr, "description", "NULL"},
      {"given uid", with([](BookMeta&) {}), {.uid = "my-uid"}, nullptr, "uid", "my-uid"},
      {"negative pages",
       with([](BookMeta& m) { m.kind = BookKind::comic; }),
       {.comic_pages = -3},
       nullptr,
       "comic_pages",
       "NULL"},
      {"comic kind", with([](BookMeta& m) { m.kind = BookKind::comic; }), {}, nullptr, "kind", "comic"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto id = book_insert(db(), c.meta, "file", {}, c.extras);
    if (c.error) {
      ASSERT_FALSE(id);
      EXPECT_EQ(id.error().display(), c.error);
      continue;
    }
    ASSERT_TRUE(id) << id.error().display();
    EXPECT_EQ(text(std::string("SELECT ") + c.column + " FROM books WHERE id = " + std::to_string(*id)), c.stored);
  }
  const std::string uid = text("SELECT uid FROM books WHERE title = 'Title' AND uid != 'my-uid' LIMIT 1");
  EXPECT_EQ(uid.size(), 32u);
  EXPECT_EQ(uid.find_first_not_of("0123456789abcdef"), std::string::npos);
}

TEST_F(BookInsertTest, PlacesBooksInTheCustomOrder) {
  const std::int64_t m = add("Middle");
  EXPECT_EQ(text("SELECT sort_pos FROM books WHERE id = " + std::to_string(m)), "1024.0");
  const std::int64_t a = add("Aardvark");
  EXPECT_EQ(text("SELECT sort_pos FROM books WHERE id = " + std::to_string(a)), "0.0");
  const std::int64_t z = add("Zebra");
  EXPECT_EQ(text("SELECT sort_pos FROM books WHERE id = " + std::to_string(z)), "2048.0");
  const std::int64_t n = add("Nest");
  EXPECT_EQ(text("SELECT sort_pos FROM books WHERE id = " + std::to_string(n)), "1536.0");

  // A used-up gap spreads the books after it up to past the last one
  // (Nest and Zebra over 1024..3072 in thirds), then the new one lands halfway.
  ASSERT_TRUE(db().exec("UPDATE books SET sort_pos = 1024.0000005 WHERE title = 'Nest'"));
  const std::int64_t mo = add("Mouse");  // between Middle (1024) and Nest (1024.0000005)
  EXPECT_EQ(text("SELECT group_concat(title || '=' || round(sort_pos, 2), ' ') FROM "
                 "(SELECT * FROM books ORDER BY sort_pos)"),
            "Aardvark=0.0 Middle=1024.0 Mouse=1365.33 Nest=1706.67 Zebra=2389.33");
  (void)mo;
}

// Many books landing in one gap (a run of titles imported together) re-spread
// a window of their neighbours, never the whole library: books far from the
// gap keep their positions, and the order stays the title order.
TEST_F(BookInsertTest, AUsedUpGapMovesOnlyNearbyBooks) {
  ASSERT_TRUE(db().exec("BEGIN"));
  for (int i = 0; i < 300; ++i) add(fmt::format("Shelf {:03}", i));
  const std::string far = text("SELECT sort_pos FROM books WHERE title = 'Shelf 200'");
  const std::string before = text("SELECT sort_pos FROM books WHERE title = 'Shelf 009'");
  // Each new title follows the last one, halving the gap before "Shelf 010".
  for (int i = 0; i < 100; ++i) add(fmt::format("Shelf 009 part {:03}", i));
  ASSERT_TRUE(db().exec("COMMIT"));
  EXPECT_EQ(text("SELECT sort_pos FROM books WHERE title = 'Shelf 200'"), far);
  EXPECT_EQ(text("SELECT sort_pos FROM books WHERE title = 'Shelf 009'"), before);
  EXPECT_EQ(text("SELECT count(*) FROM books"), "400");
  // Positions in title order: the ranks by position and by title agree.
  EXPECT_EQ(text("SELECT count(*) FROM (SELECT id, ROW_NUMBER() OVER (ORDER BY sort_pos) AS p, "
                 "ROW_NUMBER() OVER (ORDER BY title_key, id) AS t FROM books) WHERE p != t"),
            "0");
}

TEST_F(BookInsertTest, WritesNamesAndProvenance) {
  BookMeta meta;
  meta.title = "War and Peace";
  meta.people = {{"Leo Tolstoy", "author", std::nullopt}, {"Louise Maude", "translator", std::nullopt}};
  auto id = book_insert(db(), meta, "file", {{"authors", "filename"}}, {});
  ASSERT_TRUE(id) << id.error().display();
  EXPECT_EQ(text("SELECT group_concat(field || ':' || source, ',') FROM (SELECT * FROM provenance ORDER BY field)"),
            "authors:filename,title:file");
  EXPECT_EQ(text("SELECT count(*) FROM book_authors"), "2");
  EXPECT_NE(text("SELECT match_key FROM books"), "NULL");
  EXPECT_NE(text("SELECT author_key FROM books"), "NULL");  // the schema's triggers filled the keys

  BookMeta second = meta;
  second.title = "Anna Karenina";
  second.people = {{"LEO TOLSTOY", "author", std::nullopt}};
  ASSERT_TRUE(book_insert(db(), second, "file", {}, {}));
  EXPECT_EQ(text("SELECT count(*) FROM authors"), "2");  // same name key, one author row
}

// A book's names must find the same rows whether they arrive with a new book
// or through a later edit; otherwise an edit that keeps an author adds a
// second row for it.
TEST_F(BookInsertTest, EditKeepingTheNamesReusesTheInsertedRows) {
  struct Case {
    const char* name;
    const char* author;
    const char* series;
    const char* tag;
  };
  const Case cases[] = {
      {"plain", "Ann Author", "Saga", "fiction"},
      {"accents", "\u00C9mile Zola", "Les Rougon-Macquart", "Roman fran\u00E7ais"},
      {"decomposed accent", "E\u0301mile Zola", "Rougon\u2013Macquart", "Cl\u00E1sico"},
      {"punctuation and capitals", "J.R.R. Tolkien", "The Lord of the Rings", "High-Fantasy"},
      {"surrounding space", "  Leo Tolstoy ", " War ", " classic "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BookMeta meta;
    meta.title = std::string("Book of ") + c.name;
    meta.people = {{c.author, "author", std::nullopt}};
    meta.series = {{c.series, 1.0}};
    meta.tags = {c.tag};
    auto id = book_insert(db(), meta, "file", {}, {});
    ASSERT_TRUE(id) << id.error().display();
    const std::string before = text("SELECT count(*) FROM authors") + "/" + text("SELECT count(*) FROM series") + "/" +
                               text("SELECT count(*) FROM tags");

    MetaEdit edit;
    edit.title = std::string("Edited ") + c.name;
    edit.authors = std::vector<Contributor>{{c.author, "author", std::nullopt}};
    edit.series = std::vector<SeriesRef>{{c.series, 1.0}};
    edit.tags = std::vector<std::string>{c.tag};
    UndoHistory history;
    auto out =
        edit_book(*lib_, history, UndoAction::edit, {*id}, edit, user_provenance_maker("2025-01-01T00:00:00.000Z"));
    ASSERT_TRUE(out) << out.error().display();
    ASSERT_EQ(out->changed.size(), 1u);
    EXPECT_EQ(text("SELECT count(*) FROM authors") + "/" + text("SELECT count(*) FROM series") + "/" +
                  text("SELECT count(*) FROM tags"),
              before);
    const std::string book = std::to_string(*id);
    EXPECT_EQ(text("SELECT count(*) FROM book_authors WHERE book_id = " + book), "1");
    EXPECT_EQ(text("SELECT count(*) FROM book_series WHERE book_id = " + book), "1");
    EXPECT_EQ(text("SELECT count(*) FROM book_tags WHERE book_id = " + book), "1");
  }
  // Case and composition make one name; a missing accent makes another.
  EXPECT_EQ(text("SELECT count(*) FROM authors WHERE name_key = '\u00E9mile zola'"), "1");
  EXPECT_EQ(text("SELECT name FROM authors WHERE name_key = '\u00E9mile zola'"), "\u00C9mile Zola");
  EXPECT_EQ(text("SELECT name FROM authors WHERE name_key = 'leo tolstoy'"), "Leo Tolstoy");
}

}  // namespace
}  // namespace tarno::records
