#include "undo/undo_redo.h"

#include <sys/stat.h>

#include <functional>

#include <gtest/gtest.h>

#include "records/book_record_test_support.h"
#include "query/collections.h"
#include "edit/edit.h"
#include "query/merge.h"
#include "edit/trash.h"
#include "edit/trash_clean.h"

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

namespace s = undo_step;

TEST(UndoEntryInvert, EachStepBecomesItsOpposite) {
  UndoEntry entry;
  entry.action = UndoAction::series_rename;
  entry.number = 7;
  entry.books.push_back(BookStep{3, {}, {}});
  entry.books[0].before.cover = "before";
  entry.books[0].after.cover = "after";
  const s::AuthorNameRow name_row{4, "Name", "name", "ru"};
  entry.steps = {
      s::CollectionChanged{1, nlohmann::json{{"name", "old"}}, std::nullopt},
      s::TagRename{2, "old tag", "new tag"},
      s::SeriesRename{{5, "old sort", "new sort", "Old", "New"}},
      s::NotDuplicatesAdded{{{1, 2}}},
      s::AuthorNamesRemoved{{name_row}, {9}},
      s::FileMoved{11, 20, 21},
      s::AnnotationsChanged{{s::AnnotationChange{6, 3, nlohmann::json{{"note", "a"}}, std::nullopt}}},
      s::ActivityChanged{{nlohmann::json{{"key", "k"}, {"before", 1}, {"after", 2}}}},
  };

  const auto inverse = undo_entry_invert(entry);
  ASSERT_TRUE(inverse.has_value());
  EXPECT_EQ(inverse->action, UndoAction::series_rename);
  EXPECT_EQ(inverse->number, 7u);
  EXPECT_EQ(inverse->books[0].before.cover, "after");
  EXPECT_EQ(inverse->books[0].after.cover, "before");
  const auto& st = inverse->steps;
  ASSERT_EQ(st.size(), entry.steps.size());
  EXPECT_FALSE(std::get<s::CollectionChanged>(st[0]).before.has_value());
  EXPECT_EQ(std::get<s::CollectionChanged>(st[0]).after, (nlohmann::json{{"name", "old"}}));
  EXPECT_EQ(std::get<s::TagRename>(st[1]).name_before, "new tag");
  const auto& series = std::get<s::SeriesRename>(st[2]);
  EXPECT_EQ(series.name_before, "New");
  EXPECT_EQ(series.sort_after, "old sort");
  EXPECT_EQ(std::get<s::NotDuplicatesRemoved>(st[3]).pairs, (std::vector<s::BookPair>{{1, 2}}));
  EXPECT_EQ(std::get<s::AuthorNamesAdded>(st[4]).rows[0].name, "Name");
  EXPECT_EQ(std::get<s::FileMoved>(st[5]).from_book, 21);
  EXPECT_EQ(std::get<s::AnnotationsChanged>(st[6]).changes[0].after, (nlohmann::json{{"note", "a"}}));
  EXPECT_EQ(std::get<s::ActivityChanged>(st[7]).rows[0], (nlohmann::json{{"key", "k"}, {"before", 2}, {"after", 1}}));

  // Inverting twice gives the original back.
  const auto twice = undo_entry_invert(*inverse);
  ASSERT_TRUE(twice.has_value());
  EXPECT_EQ(std::get<s::TagRename>(twice->steps[1]).name_before, "old tag");
  EXPECT_TRUE(std::holds_alternative<s::AuthorNamesRemoved>(twice->steps[4]));
}

TEST(UndoEntryInvert, RecreatingStepsHaveNoInverse) {
  struct Case {
    const char* name;
    UndoStep step;
  };
  const std::vector<Case> cases = {
      {"deleted book", s::BookDeleted{1, nlohmann::json::object()}},
      {"removed file", s::FileRemoved{1, 2, "2-00", nlohmann::json::object()}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UndoEntry entry;
    entry.steps = {s::TagRename{1, "a", "b"}, c.step};
    EXPECT_FALSE(undo_entry_invert(entry).has_value());
  }
}

// ---- undo and redo on a real library ----------------------------------------

namespace fs = std::filesystem;
using testing::LibraryFixture;

class UndoRedoTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(fx.ok()); }
  Library& lib() { return fx.library(); }
  UndoHistory& history() { return lib().undo(); }
  std::string text(const std::string& query) { return fx.text(query).value_or("~"); }

  UndoRun undo(std::optional<std::uint64_t> number = std::nullopt) {
    auto run = library_undo(lib(), number);
    EXPECT_TRUE(run) << run.error().display();
    return run ? *run : UndoRun{};
  }
  UndoRun redo(std::optional<std::uint64_t> number = std::nullopt) {
    auto run = library_redo(lib(), number);
    EXPECT_TRUE(run) << run.error().display();
    return run ? *run : UndoRun{};
  }
  static bool applied(const UndoRun& run) { return run.outcome && run.outcome->kind == UndoOutcome::Kind::applied; }

  // A file on disk and its row, size and time as on disk.
  std::int64_t file(std::int64_t book, const std::string& path, const std::string& format,
                    std::optional<std::int64_t> from = std::nullopt) {
    testing::write_text(lib().root / path, path);
    struct stat info {};
    ::stat((lib().root / path).c_str(), &info);
    const std::int64_t id = fx.add_file(book, path, format);
    fx.exec(fmt::format("UPDATE files SET size = {}, mtime_ms = {}, sha256 = '{}', derived_from = {} WHERE id = {}",
                        info.st_size, info.st_mtim.tv_sec * 1000 + info.st_mtim.tv_nsec / 1000000,
                        std::string(63, 'a') + std::to_string(id % 10), from ? std::to_string(*from) : "NULL", id));
    return id;
  }

  LibraryFixture fx;
};

TEST_F(UndoRedoTest, MultiBookEditUndoRedoUndo) {
  const auto a = fx.add_book("A");
  const auto b = fx.add_book("B");
  MetaEdit edit;
  edit.publisher = std::optional<std::string>("Press");
  auto edited = edit_book_as_user(lib(), history(), UndoAction::edit, {a, b}, edit);
  ASSERT_TRUE(edited) << edited.error().display();
  const std::uint64_t first = *edited->command;
  const std::string publishers = "SELECT group_concat(coalesce(publisher, '-')) FROM books";
  EXPECT_EQ(text(publishers), "Press,Press");

  auto undone = undo();
  ASSERT_TRUE(applied(undone));
  EXPECT_EQ(text(publishers), "-,-");
  EXPECT_EQ(undone.outcome->changed.size(), 2u);
  EXPECT_EQ(undone.newest_other, first);
  EXPECT_TRUE(lib().archive_needs_writing);

  auto redone = redo();
  ASSERT_TRUE(applied(redone));
  EXPECT_EQ(text(publishers), "Press,Press");
  ASSERT_EQ(history().undo.size(), 1u);
  EXPECT_GT(history().undo.back().number, first);
  EXPECT_EQ(redone.newest_other, history().undo.back().number);

  EXPECT_FALSE(undo(first).outcome);  // the old number is gone
  ASSERT_TRUE(applied(undo()));
  EXPECT_EQ(text(publishers), "-,-");
  EXPECT_FALSE(undo().outcome);  // empty history: nothing
}

// Undo and redo of an edit write back only the lists that differ; the
// others keep their rows, and every list ends as it was.
TEST_F(UndoRedoTest, EditOfTagsAndPeopleUndoesAndRedoes) {
  const auto a = fx.add_book("A");
  const auto b = fx.add_book("B");
  fx.exec(fmt::format("INSERT INTO tags(id, name, name_key) VALUES (60, 'kept', 'kept')"));
  fx.exec(fmt::format("INSERT INTO book_tags(book_id, tag_id) VALUES ({}, 60)", a));
  fx.exec(fmt::format("INSERT INTO book_languages(book_id, code, position) VALUES ({}, 'en', 7)", a));
  MetaEdit tags;
  tags.tags_add = {"Added"};
  ASSERT_TRUE(edit_book_as_user(lib(), history(), UndoAction::edit, {a, b}, tags));
  MetaEdit people;
  people.authors = std::vector<Contributor>{{"New Writer", "author", std::nullopt}};
  ASSERT_TRUE(edit_book_as_user(lib(), history(), UndoAction::edit, {a}, people));
  const std::string book_tags = fmt::format(
      "SELECT group_concat(bt.book_id || ':' || t.name, ',') FROM (SELECT * FROM book_tags ORDER BY book_id, tag_id) "
      "bt "
      "JOIN tags t ON t.id = bt.tag_id WHERE bt.book_id IN ({}, {})",
      a, b);
  const std::string authors = fmt::format(
      "SELECT coalesce(group_concat(a.name), '-') FROM book_authors ba JOIN authors a ON a.id = ba.author_id "
      "WHERE ba.book_id = {}",
      a);
  const std::string language = fmt::format("SELECT code || position FROM book_languages WHERE book_id = {}", a);
  EXPECT_EQ(text(authors), "New Writer");

  ASSERT_TRUE(applied(undo()));
  EXPECT_EQ(text(authors), "-");
  ASSERT_TRUE(applied(undo()));
  EXPECT_EQ(text(book_tags), fmt::format("{}:kept", a));
  EXPECT_EQ(text(language), "en7");  // a list the edit left alone keeps its row
  ASSERT_TRUE(applied(redo()));
  EXPECT_EQ(text(book_tags), fmt::format("{0}:kept,{0}:Added,{1}:Added", a, b));
  ASSERT_TRUE(applied(redo()));
  EXPECT_EQ(text(authors), "New Writer");
  EXPECT_EQ(text(language), "en7");
}

TEST_F(UndoRedoTest, TrashAndCollectionRoundTrips) {
  const auto a = fx.add_book("A");
  const auto b = fx.add_book("B");
  auto shelf = collection_create(lib(), "Shelf", false);
  ASSERT_TRUE(shelf);
  ASSERT_TRUE(collection_books_add(lib(), history(), *shelf, {a, b}));
  ASSERT_TRUE(books_trash_change(lib(), history(), {a}, true));
  const std::string trashed = fmt::format("SELECT trashed_at IS NOT NULL FROM books WHERE id = {}", a);
  const std::string members = fmt::format("SELECT count(*) FROM collection_books WHERE collection_id = {}", *shelf);

  auto untrash = undo();
  ASSERT_TRUE(applied(untrash));
  EXPECT_EQ(text(trashed), "0");
  ASSERT_EQ(untrash.outcome->changed.size(), 1u);
  EXPECT_EQ(untrash.outcome->changed[0].kind, BookChangeKind::restored);
  ASSERT_TRUE(applied(undo()));
  EXPECT_EQ(text(members), "0");

  ASSERT_TRUE(applied(redo()));
  EXPECT_EQ(text(members), "2");
  auto retrash = redo();
  ASSERT_TRUE(applied(retrash));
  EXPECT_EQ(text(trashed), "1");
  EXPECT_EQ(retrash.outcome->changed[0].kind, BookChangeKind::trashed);
}

TEST_F(UndoRedoTest, MergeUndoBringsBooksAndFilesBack) {
  const auto kept = fx.add_book("Kept");
  const auto other = fx.add_book("Other");
  const auto kept_epub = file(kept, "K/kept.epub", "epub");
  file(kept, "K/kept.kepub", "kepub", kept_epub);
  const auto other_epub = file(other, "O/other.epub", "epub");
  const auto other_kepub = file(other, "O/other.kepub", "kepub", other_epub);
  ASSERT_TRUE(book_merge(lib(), history(), {kept, other}, BookMergePick{.title = 1}));
  ASSERT_FALSE(fs::exists(lib().root / "O/other.kepub"));

  auto undone = undo();
  ASSERT_TRUE(applied(undone));
  EXPECT_EQ(text(fmt::format("SELECT title FROM books WHERE id = {}", other)), "Other");
  EXPECT_EQ(text(fmt::format("SELECT title FROM books WHERE id = {}", kept)), "Kept");
  EXPECT_EQ(
      text(fmt::format("SELECT group_concat(id) FROM (SELECT id FROM files WHERE book_id = {} ORDER BY id)", other)),
      fmt::format("{},{}", other_epub, other_kepub));
  EXPECT_EQ(testing::read_text(lib().root / "O/other.kepub"), "O/other.kepub");
  EXPECT_TRUE(!fs::exists(trash_folder(lib().root)) || fs::is_empty(trash_folder(lib().root)));
  const auto& changed = undone.outcome->changed;
  ASSERT_FALSE(changed.empty());
  EXPECT_EQ(changed[0].book_id, other);
  EXPECT_EQ(changed[0].kind, BookChangeKind::restored);
  // A merge cannot be redone: the redo list is emptied.
  EXPECT_TRUE(history().redo.empty());
  EXPECT_FALSE(redo().outcome);
}

TEST_F(UndoRedoTest, ConflictsAndGoneThroughTheDriver) {
  const auto a = fx.add_book("Alpha");
  struct Case {
    const char* name;
    std::function<void()> record;     // the recorded change
    std::function<void()> meanwhile;  // what happened since
    UndoOutcome::Kind kind;
    std::string named;
  };
  const std::vector<Case> cases = {
      {"trash undone after a title edit applies", [&] { ASSERT_TRUE(books_trash_change(lib(), history(), {a}, true)); },
       [&] { fx.exec(fmt::format("UPDATE books SET title = 'Edited' WHERE id = {}", a)); }, UndoOutcome::Kind::applied,
       ""},
      {"trash undone after a restore by hand conflicts",
       [&] { ASSERT_TRUE(books_trash_change(lib(), history(), {a}, true)); },
       [&] { fx.exec(fmt::format("UPDATE books SET trashed_at = NULL WHERE id = {}", a)); },
       UndoOutcome::Kind::conflict, "Edited"},
      {"a tag rename whose old name was taken conflicts",
       [&] {
         fx.exec("INSERT INTO tags(id, name, name_key) VALUES (50, 'New', 'new')");
         history().undo.push_back(UndoEntry{{}, {undo_step::TagRename{50, "Old", "New"}}, 100, UndoAction::tag_rename});
       },
       [&] { fx.exec("INSERT INTO tags(id, name, name_key) VALUES (51, 'OLD', 'old')"); }, UndoOutcome::Kind::conflict,
       "New"},
      {"a removed file whose trash copy vanished is gone",
       [&] {
         nlohmann::json record{{"title", "Edited"}, {"path", "x/y.epub"}, {"tables", nlohmann::json::array()}};
         history().undo.push_back(
             UndoEntry{{}, {undo_step::FileRemoved{a, 77, "77-0000", record}}, 101, UndoAction::remove_format});
       },
       [] {}, UndoOutcome::Kind::gone, "Edited"},
      {"a change of a book deleted since is gone",
       [&] {
         const auto doomed = fx.add_book("Doomed");
         MetaEdit edit;
         edit.publisher = std::optional<std::string>("P");
         ASSERT_TRUE(edit_book_as_user(lib(), history(), UndoAction::edit, {doomed}, edit));
         fx.exec(fmt::format("DELETE FROM books WHERE id = {}", doomed));
       },
       [] {}, UndoOutcome::Kind::gone, "Doomed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.record();
    c.meanwhile();
    const std::size_t entries = history().undo.size();
    const std::string books = text("SELECT group_concat(title || coalesce(trashed_at, '')) FROM books");
    auto run = undo();
    ASSERT_TRUE(run.outcome);
    EXPECT_EQ(run.outcome->kind, c.kind);
    EXPECT_EQ(run.outcome->name, c.named);
    EXPECT_EQ(history().undo.size(), entries - 1);  // taken out whatever the outcome
    if (c.kind != UndoOutcome::Kind::applied) {
      EXPECT_EQ(text("SELECT group_concat(title || coalesce(trashed_at, '')) FROM books"), books);
    }
  }
}

TEST_F(UndoRedoTest, FailureInTheMiddleRollsTheWholeEntryBack) {
  const auto a = fx.add_book("Alpha");
  const fs::path trash = trash_folder(lib().root);
  testing::write_text(trash / "77-0000", "kept");
  nlohmann::json record{
      {"title", "Alpha"},
      {"path", "A/alpha.epub"},
      {"tables",
       {{{"table", "files"},
         {"columns",
          {"id", "uid", "book_id", "format", "path", "path_key", "stem_key", "size", "mtime_ms", "sha256", "added_at"}},
         {"rows", {{77, "u77", a, "epub", "A/alpha.epub", "a/alpha.epub", "a/alpha", 4, 1, "s", "T"}}}}}}};
  auto current = book_snapshot_read(fx.db(), a);
  ASSERT_TRUE(current && *current);
  BookStep book{a, **current, **current};
  book.after.meta.title = "Alpha";
  book.before.meta.title = " ";  // the book writer refuses this after the steps ran
  book.after.meta.publisher = "P";
  fx.exec(fmt::format("UPDATE books SET publisher = 'P' WHERE id = {}", a));
  CollectionRecord shelf{"u9", "Shelf", "manual", false, std::nullopt, std::nullopt, "T", std::nullopt, std::nullopt};
  history().undo.push_back(UndoEntry{{book},
                                     {undo_step::FileRemoved{a, 77, "77-0000", record},
                                      undo_step::CollectionChanged{9, collection_record_to_json(shelf), std::nullopt}},
                                     5,
                                     UndoAction::edit});
  const std::string revision = text("SELECT revision FROM books");

  auto run = library_undo(lib(), std::nullopt);
  ASSERT_FALSE(run);
  EXPECT_EQ(run.error().display(), "library.invalid: empty title");
  EXPECT_EQ(text("SELECT count(*) FROM files"), "0");
  EXPECT_EQ(text("SELECT count(*) FROM collections"), "0");
  EXPECT_EQ(text("SELECT revision || publisher FROM books"), revision + "P");
  EXPECT_EQ(testing::read_text(trash / "77-0000"), "kept");
  EXPECT_FALSE(fs::exists(lib().root / "A/alpha.epub"));
  EXPECT_EQ(history().undo.size(), 1u);  // an error keeps the entry
}

TEST_F(UndoRedoTest, StepsRunInTheirOrder) {
  std::vector<UndoStep> steps = {
      undo_step::TagRename{1, "a", "b"}, undo_step::CollectionChanged{2, std::nullopt, std::nullopt},
      undo_step::BookDeleted{3, nlohmann::json::object()}, undo_step::CollectionChanged{4, std::nullopt, std::nullopt},
      undo_step::BookDeleted{5, nlohmann::json::object()}};
  const auto ordered = undo_steps_ordered(steps);
  std::vector<std::size_t> positions;
  for (const UndoStep* step : ordered) positions.push_back(static_cast<std::size_t>(step - steps.data()));
  EXPECT_EQ(positions, (std::vector<std::size_t>{2, 4, 1, 3, 0}));
}
}  // namespace
}  // namespace tarno::undo

namespace tarno::undo {
namespace {

std::vector<std::optional<BookSnapshot>> snapshots_of(sql::Database& db, const std::vector<std::int64_t>& ids) {
  std::vector<std::optional<BookSnapshot>> out;
  for (std::int64_t id : ids) {
    auto snap = book_snapshot_read(db, id);
    EXPECT_TRUE(snap.has_value());
    out.push_back(snap ? *snap : std::nullopt);
  }
  return out;
}

std::string index_drift(testing::LibraryFixture& fx) {
  return fx
      .text(
          "SELECT (SELECT count(*) FROM books b JOIN books_text t ON t.id = b.id JOIN books_search_source s "
          "ON s.id = b.id WHERE t.text IS NOT s.text) || '/' || (SELECT count(*) FROM books b JOIN "
          "books_sort_source s ON s.id = b.id WHERE b.title_key IS NOT s.title_key OR b.series_key IS NOT "
          "s.series_key OR b.author_key IS NOT s.author_key)")
      .value_or("~");
}

// A bulk edit and a trash over books of every shape, undone and redone:
// each undo gives back exactly the snapshots from before, each redo those
// the change left, and the search text and sort keys follow.
TEST(UndoBulkChange, UndoAndRedoGiveBackExactStates) {
  testing::LibraryFixture fx;
  ASSERT_TRUE(fx.ok());
  Library& lib = fx.library();
  std::vector<std::int64_t> ids;
  for (int i = 0; i < 6; ++i) ids.push_back(fx.add_book(fmt::format("Book {}", i)));
  fx.add_file(ids[1], "b1.epub");
  fx.exec("INSERT INTO authors(id, name, name_key) VALUES (1, 'Ann Writer', 'ann writer')");
  fx.exec("INSERT INTO series(id, name, name_key) VALUES (1, 'Saga', 'saga')");
  fx.exec("INSERT INTO tags(id, name, name_key) VALUES (1, 'Old', 'old')");
  fx.exec(
      fmt::format("INSERT INTO book_authors(book_id, author_id, role, position) VALUES ({}, 1, 'author', 0)", ids[0]));
  fx.exec(
      fmt::format("INSERT INTO book_series(book_id, series_id, idx, position) VALUES ({}, 1, 9, 0), "
                  "({}, 1, 4, 0)",
                  ids[0], ids[2]));
  fx.exec(fmt::format("INSERT INTO book_tags(book_id, tag_id) VALUES ({}, 1)", ids[3]));
  fx.exec(fmt::format("INSERT INTO provenance(book_id, field, source) VALUES ({}, 'tags', 'file')", ids[3]));
  fx.exec(
      fmt::format("INSERT INTO reading_state(book_id, status, progress, updated_at) VALUES "
                  "({}, 'reading', 0.5, '2024-01-01T00:00:00.000Z')",
                  ids[4]));
  fx.exec(fmt::format("UPDATE books SET favourite = 1 WHERE id = {}", ids[5]));
  const std::vector<std::int64_t> all = ids;
  const std::vector<std::int64_t> selection = {ids[5], ids[0], 4242, ids[2], ids[3], ids[4], ids[1], ids[0]};
  const auto before = snapshots_of(fx.db(), all);

  edit::MetaEdit edit;
  edit.tags_add = {"Shelf"};
  edit.favourite = true;
  edit.renumber_from = 1;
  edit.status = ReadingStatus::finished;
  auto edited = edit::edit_book_as_user(lib, lib.undo(), UndoAction::edit, selection, edit);
  ASSERT_TRUE(edited.has_value()) << edited.error().display();
  EXPECT_EQ(edited->changed.size(), 6u);
  EXPECT_EQ(index_drift(fx), "0/0");
  const auto after_edit = snapshots_of(fx.db(), all);
  EXPECT_EQ(after_edit[0]->meta.series[0].index, 2.0);  // second existing book of the selection

  auto trashed = edit::books_trash_change(lib, lib.undo(), {ids[1], ids[2], 4242}, true);
  ASSERT_TRUE(trashed.has_value());
  EXPECT_EQ(trashed->changed.size(), 2u);
  const auto after_trash = snapshots_of(fx.db(), all);

  struct Step {
    const char* name;
    bool undo;
    const std::vector<std::optional<BookSnapshot>>* expected;
  };
  const Step steps[] = {{"undo trash", true, &after_edit},
                        {"undo edit", true, &before},
                        {"redo edit", false, &after_edit},
                        {"redo trash", false, &after_trash}};
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    auto run = step.undo ? library_undo(lib, std::nullopt) : library_redo(lib, std::nullopt);
    ASSERT_TRUE(run.has_value()) << run.error().display();
    ASSERT_TRUE(run->outcome && run->outcome->kind == UndoOutcome::Kind::applied);
    const auto now = snapshots_of(fx.db(), all);
    for (std::size_t i = 0; i < all.size(); ++i) {
      SCOPED_TRACE(all[i]);
      ASSERT_TRUE(now[i].has_value());
      EXPECT_TRUE(*now[i] == *(*step.expected)[i]);
      EXPECT_EQ(book_meta_to_json(now[i]->meta), book_meta_to_json((*step.expected)[i]->meta));
    }
    EXPECT_EQ(index_drift(fx), "0/0");
  }
}

}  // namespace
}  // namespace tarno::undo
