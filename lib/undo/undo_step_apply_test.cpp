#include "undo/undo_step_apply.h"

#include <functional>

#include <gtest/gtest.h>

#include "undo/activity_undo.h"
#include "records/book_record_test_support.h"
#include "edit/trash_clean.h"
#include "undo/undo_redo.h"

namespace tarno::undo {
using namespace ::tarno::book;
using namespace ::tarno::store;
using namespace ::tarno::records;
using namespace ::tarno::edit;
using namespace ::tarno::opening;
using namespace ::tarno::query;
}  // namespace tarno::undo

namespace tarno::undo {
namespace {

namespace fs = std::filesystem;
namespace s = undo_step;
using testing::LibraryFixture;

// Every row of `query`, columns joined by '|', rows by ';'.
std::string rows(sql::Database& db, std::string_view query) {
  auto st = db.prepare(query);
  EXPECT_TRUE(st.has_value()) << query;
  if (!st) return "";
  std::string out;
  while (true) {
    auto row = st->step();
    EXPECT_TRUE(row.has_value());
    if (!row || !*row) break;
    if (!out.empty()) out += ";";
    for (int i = 0; i < sqlite3_column_count(st->get()); ++i) {
      if (i) out += "|";
      out += st->column_is_null(i) ? "~" : st->column_text(i);
    }
  }
  return out;
}

std::string revisions(sql::Database& db) { return rows(db, "SELECT id, revision FROM books ORDER BY id"); }

nlohmann::json collection_json(std::string uid, std::string name) {
  CollectionRecord record{std::move(uid), std::move(name), "manual", true, std::nullopt, 4, "T0", 3, "star"};
  return collection_record_to_json(record);
}

AnnotationRow annotation(std::int64_t id, std::int64_t book, std::optional<std::int64_t> file, std::string note) {
  AnnotationRow a;
  a.id = id;
  a.book_id = book;
  a.file_id = file;
  a.text_excerpt = "excerpt";
  a.color = "sage";
  a.note = std::move(note);
  a.source = "kobo";
  a.created_at = "T1";
  a.updated_at = "T2";
  return a;
}

// Books 1 and 2 (file 10 in book 1), author 1 "Ann", series 1, tags "New" and "Taken".
void seed(LibraryFixture& fx) {
  ASSERT_TRUE(fx.ok());
  ASSERT_EQ(fx.add_book("One"), 1);
  ASSERT_EQ(fx.add_book("Two"), 2);
  fx.exec(
      "INSERT INTO files(id, uid, book_id, format, path, path_key, stem_key, size, mtime_ms, sha256, added_at) "
      "VALUES (10, 'f10', 1, 'epub', 'A/one.epub', 'a/one.epub', 'a/one', 1, 1, 'x', 'T')");
  fx.exec(
      "INSERT INTO authors(id, name, sort, name_key) VALUES (1, 'Ann', 'Ann', 'ann');"
      "INSERT INTO series(id, name, sort, name_key) VALUES (1, 'Saga', NULL, 'saga');"
      "INSERT INTO tags(id, name, name_key) VALUES (1, 'New', 'new'), (2, 'Taken', 'taken')");
}

class UndoStepTest : public ::testing::Test {
 protected:
  void SetUp() override { seed(fx); }

  Result<void> apply(const UndoStep& step, bool keep_in_order = false) {
    return undo_step_apply(fx.db(), fx.library().root, step, keep_in_order);
  }

  LibraryFixture fx;
};

TEST_F(UndoStepTest, EveryKindAppliedAndInverted) {
  struct Case {
    const char* name;
    std::function<void(LibraryFixture&)> setup;
    UndoStep step;
    std::string probe;
    std::string applied;   // probe after undoing
    std::string inverted;  // probe after applying the inverse on top
  };
  const nlohmann::json ann_before = annotation_row_to_json(annotation(7, 1, 10, "old note"));
  const nlohmann::json ann_after = annotation_row_to_json(annotation(7, 1, 10, "new note"));
  ReadingActivityRow activity_before{"2024-01-02", 1, "read", "here", 100, 1, std::nullopt, "T1"};
  ReadingActivityRow activity_after{"2024-01-02", 1, "read", "here", 130, 2, std::nullopt, "T2"};
  const std::vector<Case> cases = {
      {"collection deleted comes back", [](LibraryFixture&) {},
       s::CollectionChanged{9, collection_json("u9", "Shelf"), std::nullopt},
       "SELECT id, uid, name, kind, book_kind, position, created_at, cloth, glyph FROM collections",
       "9|u9|Shelf|manual|comic|4|T0|3|star", ""},
      {"collection brought back keeps uid, created_at, raises revision",
       [](LibraryFixture& f) {
         f.exec("INSERT INTO collections(id, uid, name, kind, created_at) VALUES (9, 'u-old', 'Old', 'smart', 'T9')");
       },
       s::CollectionChanged{9, collection_json("u9", "Shelf"), collection_json("u-old", "Old")},
       "SELECT uid, name, kind, created_at, revision FROM collections", "u-old|Shelf|manual|T9|2",
       "u-old|Old|manual|T9|3"},
      {"tag name with decomposed capitals keys as composed lower case", [](LibraryFixture&) {},
       s::TagRename{1, "E\u0301COLE", "New"}, "SELECT name, name_key FROM tags WHERE id = 1", "E\u0301COLE|\u00e9cole",
       "New|new"},
      {"author name and sort", [](LibraryFixture&) {}, s::AuthorRename{{1, "Old, A", "Ann", "Old Ann", "Ann"}},
       "SELECT name, sort, name_key FROM authors", "Old Ann|Old, A|old ann", "Ann|Ann|ann"},
      {"series name, no sort", [](LibraryFixture&) {}, s::SeriesRename{{1, std::nullopt, std::nullopt, "Old", "Saga"}},
       "SELECT name, sort, name_key FROM series", "Old|~|old", "Saga|~|saga"},
      {"pairs the change added are removed",
       [](LibraryFixture& f) { f.exec("INSERT INTO not_duplicates VALUES (1, 2, 'T')"); },
       s::NotDuplicatesAdded{{{1, 2}}}, "SELECT book_a, book_b FROM not_duplicates", "", "1|2"},
      {"pairs the change removed come back, pairs with a missing book skipped", [](LibraryFixture&) {},
       s::NotDuplicatesRemoved{{{1, 2}, {1, 99}}}, "SELECT book_a, book_b FROM not_duplicates", "1|2", ""},
      {"file moved back, both revisions raised", [](LibraryFixture& f) { f.exec("UPDATE files SET book_id = 2"); },
       s::FileMoved{10, 1, 2}, "SELECT f.book_id, group_concat(b.revision) FROM files f, books b", "1|2,2", "2|3,3"},
      {"other names the change added are removed",
       [](LibraryFixture& f) { f.exec("INSERT INTO author_names VALUES (1, 'Anna', 'anna', 'ru')"); },
       s::AuthorNamesAdded{{{1, "Anna", "anna", "ru"}}, {2}},
       "SELECT (SELECT count(*) FROM author_names), revision FROM books WHERE id = 2", "0|2", "1|3"},
      {"other names come back, not the author's own key", [](LibraryFixture&) {},
       s::AuthorNamesRemoved{{{1, "Anna", "anna", std::nullopt}, {1, "ANN", "ann", std::nullopt}}, {}},
       "SELECT name, name_key, language FROM author_names", "Anna|anna|~", ""},
      {"annotation put back as recorded",
       [&](LibraryFixture& f) {
         f.exec(
             "INSERT INTO annotations(id, book_id, file_id, text_excerpt, color, note, source, created_at, "
             "updated_at) VALUES (7, 1, 10, 'excerpt', 'sage', 'new note', 'kobo', 'T1', 'T2')");
       },
       s::AnnotationsChanged{{s::AnnotationChange{7, 1, ann_before, ann_after}}},
       "SELECT a.note, a.file_id, b.revision FROM annotations a JOIN books b ON b.id = a.book_id", "old note|10|2",
       "new note|10|3"},
      {"annotation created by the change is deleted",
       [&](LibraryFixture& f) {
         f.exec(
             "INSERT INTO annotations(id, book_id, text_excerpt, created_at, updated_at) "
             "VALUES (7, 1, 'x', 'T', 'T')");
       },
       s::AnnotationsChanged{{s::AnnotationChange{7, 1, std::nullopt, ann_after}}}, "SELECT note FROM annotations", "",
       "new note"},
      {"reading activity put back",
       [&](LibraryFixture& f) {
         ASSERT_TRUE(reading_activity_row_put(f.db(), "2024-01-02", 1, "read", "here", activity_after));
       },
       s::ActivityChanged{
           {reading_activity_step_row("2024-01-02", 1, "read", "here", activity_before, activity_after)}},
       "SELECT seconds, events, updated_at FROM reading_activity", "100|1|T1", "130|2|T2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LibraryFixture lib;  // each case on a library of its own
    seed(lib);
    c.setup(lib);
    auto done = undo_step_apply(lib.db(), lib.library().root, c.step, false);
    ASSERT_TRUE(done) << done.error().display();
    EXPECT_EQ(rows(lib.db(), c.probe), c.applied);
    UndoEntry entry;
    entry.steps = {c.step};
    auto inverse = undo_entry_invert(entry);
    ASSERT_TRUE(inverse);
    auto back = undo_step_apply(lib.db(), lib.library().root, inverse->steps[0], false);
    ASSERT_TRUE(back) << back.error().display();
    EXPECT_EQ(rows(lib.db(), c.probe), c.inverted);
  }
}

TEST_F(UndoStepTest, QuietCasesAndRefusals) {
  // A collection that is already gone is deleted again without complaint.
  EXPECT_TRUE(apply(s::CollectionChanged{77, std::nullopt, collection_json("u", "X")}));
  // A rename onto another tag's key fails the step.
  auto clash = apply(s::TagRename{1, "TAKEN", "New"});
  ASSERT_FALSE(clash);
  EXPECT_EQ(clash.error().code(), "library.internal");
  // Empty lists write nothing; book ids of other names still get raised.
  const std::string before = revisions(fx.db());
  EXPECT_TRUE(apply(s::NotDuplicatesRemoved{}));
  EXPECT_TRUE(apply(s::AnnotationsChanged{}));
  EXPECT_EQ(revisions(fx.db()), before);
  EXPECT_TRUE(apply(s::AuthorNamesAdded{{}, {1}}));
  EXPECT_EQ(revisions(fx.db()), "1|2;2|1");
  // Keep-in-order queues both books' files when a file moves back.
  fx.exec("UPDATE files SET book_id = 2");
  EXPECT_TRUE(apply(s::FileMoved{10, 1, 2}, true));
  EXPECT_EQ(rows(fx.db(), "SELECT file_id FROM rename_jobs"), "10");
  // An annotation whose file is gone comes back without it; three changes on
  // one book raise its revision once.
  const std::string revision_before = rows(fx.db(), "SELECT revision FROM books WHERE id = 2");
  std::vector<s::AnnotationChange> three;
  for (std::int64_t id : {1, 2, 3}) three.push_back({id, 2, annotation_row_to_json(annotation(id, 2, 555, "n")), {}});
  EXPECT_TRUE(apply(s::AnnotationsChanged{three}));
  EXPECT_EQ(rows(fx.db(), "SELECT count(*), count(file_id) FROM annotations"), "3|0");
  EXPECT_EQ(std::stoi(rows(fx.db(), "SELECT revision FROM books WHERE id = 2")), std::stoi(revision_before) + 1);
}

TEST_F(UndoStepTest, MergedBookComesBackWithItsRowsAndReferences) {
  const std::string captured_title = "Gone Book";
  fx.exec("INSERT INTO collections(id, uid, name, kind, created_at) VALUES (5, 'c5', 'Shelf', 'manual', 'T')");
  fx.exec("INSERT INTO import_jobs(id, state, created_at) VALUES (1, 'finished', 'T')");
  fx.exec("INSERT INTO import_items(id, job_id, path, book_id) VALUES (40, 1, 'p', 1)");
  nlohmann::json record{
      {"title", captured_title},
      {"rows",
       {{{"table", "books"},
         {"column", "id"},
         {"columns", {"id", "uid", "title", "added_at", "modified_at"}},
         {"rows", {{3, "u3", captured_title, "T", "T"}}}},
        {{"table", "collection_books"},
         {"column", "book_id"},
         {"columns", {"collection_id", "book_id"}},
         {"rows", {{5, 3}, {6, 3}}}},
        {{"table", "not_duplicates"},
         {"column", "book_a"},
         {"columns", {"book_a", "book_b", "created_at"}},
         {"rows", {{2, 3, "T"}, {3, 99, "T"}}}},
        {{"table", "calibre_changes"}, {"column", "book_id"}, {"columns", {"id", "job_id"}}, {"rows", {{1, 42}}}},
        {{"table", "annotations"}, {"column", "book_id"}, {"columns", {"id"}}, {"rows", nlohmann::json::array()}}}},
      {"redirected", {{{"table", "import_items"}, {"column", "book_id"}, {"keys", "id"}, {"rows", {{40}}}}}},
      {"book_id", 3}};
  auto done = apply(s::BookDeleted{3, record});
  ASSERT_TRUE(done) << done.error().display();
  EXPECT_EQ(rows(fx.db(), "SELECT title, revision FROM books WHERE id = 3"), "Gone Book|2");
  EXPECT_EQ(rows(fx.db(), "SELECT collection_id FROM collection_books WHERE book_id = 3"), "5");
  EXPECT_EQ(rows(fx.db(), "SELECT book_a, book_b FROM not_duplicates"), "2|3");
  EXPECT_EQ(rows(fx.db(), "SELECT book_id FROM import_items WHERE id = 40"), "3");

  // An empty capture still raises the re-created book's revision.
  fx.exec("DELETE FROM books WHERE id = 3");
  nlohmann::json bare = record;
  bare["rows"] = {record["rows"][0]};
  bare["redirected"] = nlohmann::json::array();
  ASSERT_TRUE(apply(s::BookDeleted{3, bare}));
  EXPECT_EQ(rows(fx.db(), "SELECT revision FROM books WHERE id = 3"), "2");

  struct Bad {
    const char* name;
    nlohmann::json rows;
  };
  const std::vector<Bad> bad = {
      {"a table name that is not a plain name",
       {{{"table", "books; DROP TABLE tags"}, {"columns", {"id"}}, {"rows", {{9}}}}}},
      {"a row with too few values", {{{"table", "tags"}, {"columns", {"id", "name", "name_key"}}, {"rows", {{9}}}}}},
      {"a value of no SQLite type", {{{"table", "tags"}, {"columns", {"id"}}, {"rows", {{{{"x", 1}}}}}}}},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.name);
    nlohmann::json broken{{"title", "x"}, {"rows", b.rows}};
    auto refused = apply(s::BookDeleted{9, broken});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code(), "library.internal");
  }
  EXPECT_EQ(rows(fx.db(), "SELECT count(*) FROM tags"), "2");
}

class RemovedFileTest : public UndoStepTest {
 protected:
  // Removes file 10 as a format removal would: row gone, file in the trash.
  s::FileRemoved remove_file(const std::string& path = "A/one.epub") {
    const fs::path trash = trash_folder(fx.library().root);
    testing::write_text(trash / "10-abc", "content");
    nlohmann::json record{{"title", "One"},
                          {"path", path},
                          {"derived", {11}},
                          {"tables",
                           {{{"table", "files"},
                             {"column", "id"},
                             {"columns",
                              {"id", "uid", "book_id", "format", "path", "path_key", "stem_key", "size", "mtime_ms",
                               "sha256", "added_at"}},
                             {"rows", {{10, "f10", 1, "epub", path, "k", "s", 1, 1, "x", "T"}}}},
                            {{"table", "file_positions"},
                             {"column", "file_id"},
                             {"columns", {"file_id", "locator", "fraction", "updated_at"}},
                             {"rows", {{10, "loc", 0.5, "T"}}}}}}};
    fx.exec(
        "INSERT OR IGNORE INTO files(id, uid, book_id, format, path, path_key, stem_key, size, mtime_ms, "
        "sha256, added_at) VALUES (11, 'f11', 1, 'kepub', 'A/one.kepub', 'a/one.kepub', 'a/one.k', 1, 1, 'y', "
        "'T')");
    fx.exec("DELETE FROM files WHERE id = 10");
    return s::FileRemoved{1, 10, "10-abc", record};
  }
  fs::path trash_copy() { return trash_folder(fx.library().root) / "10-abc"; }
};

TEST_F(RemovedFileTest, FileAndRowsComeBack) {
  auto step = remove_file();
  auto done = apply(step);
  ASSERT_TRUE(done) << done.error().display();
  EXPECT_EQ(testing::read_text(fx.library().root / "A/one.epub"), "content");
  EXPECT_FALSE(fs::exists(trash_copy()));
  EXPECT_EQ(rows(fx.db(), "SELECT f.path, p.locator FROM files f JOIN file_positions p ON p.file_id = f.id"),
            "A/one.epub|loc");
  EXPECT_EQ(rows(fx.db(), "SELECT derived_from FROM files WHERE id = 11"), "10");
  EXPECT_EQ(rows(fx.db(), "SELECT revision FROM books WHERE id = 1"), "2");
}

TEST_F(RemovedFileTest, WithoutTrashNameOnlyRowsComeBack) {
  auto step = remove_file();
  step.trash_name.reset();
  ASSERT_TRUE(apply(step));
  EXPECT_TRUE(fs::exists(trash_copy()));
  EXPECT_FALSE(fs::exists(fx.library().root / "A/one.epub"));
  EXPECT_EQ(rows(fx.db(), "SELECT count(*) FROM files WHERE id = 10"), "1");
}

TEST_F(RemovedFileTest, FailedRowInsertPutsTheFileBackInTheTrash) {
  auto step = remove_file();
  fx.exec(
      "INSERT INTO files(id, uid, book_id, format, path, path_key, stem_key, size, mtime_ms, sha256, added_at) "
      "VALUES (10, 'f10', 2, 'pdf', 'B/x.pdf', 'b/x.pdf', 'b/x', 1, 1, 'x', 'T')");
  auto refused = apply(step);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code(), "library.internal");
  EXPECT_EQ(testing::read_text(trash_copy()), "content");
  EXPECT_FALSE(fs::exists(fx.library().root / "A/one.epub"));
}

TEST_F(RemovedFileTest, PlacesOutsideOrTakenAreRefusedAndNothingIsReplaced) {
  const fs::path root = fx.library().root;
  testing::write_text(root.parent_path() / "outside" / "keep.txt", "outside");
  fs::create_symlink(root.parent_path() / "outside", root / "link");
  struct Case {
    const char* name;
    std::string path;
    std::optional<std::string> trash_name;
    std::string code;
  };
  const std::vector<Case> cases = {
      {"climbs out", "../escaped.epub", "10-abc", "library.invalid"},
      {"into the hidden folder", ".tarnobooks/x.epub", "10-abc", "library.invalid"},
      {"through a link that leaves the library", "link/new/x.epub", "10-abc", "library.invalid"},
      {"a trash name that climbs out", "A/one.epub", "../library.sqlite", "library.invalid"},
      {"a file already there", "A/taken.epub", "10-abc", "library.io"},
  };
  testing::write_text(root / "A/taken.epub", "mine");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto step = remove_file(c.path);
    step.trash_name = c.trash_name;
    auto refused = apply(step);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code(), c.code);
    EXPECT_EQ(testing::read_text(trash_copy()), "content");
    EXPECT_EQ(rows(fx.db(), "SELECT count(*) FROM files WHERE id = 10"), "0");
  }
  EXPECT_EQ(testing::read_text(root / "A/taken.epub"), "mine");
  EXPECT_FALSE(fs::exists(root.parent_path() / "escaped.epub"));
  EXPECT_FALSE(fs::exists(root.parent_path() / "outside" / "new"));
  EXPECT_TRUE(fs::exists(fx.library().database_path()));
}

}  // namespace
}  // namespace tarno::undo
