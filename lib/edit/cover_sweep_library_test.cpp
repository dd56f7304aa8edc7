#include "edit/cover_sweep_library.h"

#include <fstream>

#include <gtest/gtest.h>

#include "records/book_record_test_support.h"
#include "edit/cover_files.h"

namespace tarno::edit {
using namespace ::tarno::book;
using namespace ::tarno::store;
using namespace ::tarno::records;
using namespace ::tarno::opening;
}  // namespace tarno::edit

namespace tarno::edit {
namespace {

namespace fs = std::filesystem;
using testing::LibraryFixture;

fs::path cover_path(const fs::path& root, const std::string& key, std::string_view ext) {
  return covers_folder(root) / key.substr(0, 2) / (key + "." + std::string(ext));
}

void touch(const fs::path& path) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << "x";
}

TEST(CoversSweep, RemovesOnlyUnreferencedKeyFiles) {
  LibraryFixture fx;
  ASSERT_TRUE(fx.ok());
  const fs::path root = fx.library().root;
  const std::string by_book(64, '1'), by_trashed(64, '2'), by_undo(64, '3'), by_redo(64, '4'), by_deleted(64, '5'),
      orphan(64, '6'), lone(64, '7');
  const auto a = fx.add_book("A");
  const auto b = fx.add_book("B");
  fx.exec(fmt::format("UPDATE books SET cover = '{}' WHERE id = {}", by_book, a));
  fx.exec(fmt::format("UPDATE books SET cover = '{}', trashed_at = '2024-01-01T00:00:00.000Z' WHERE id = {}",
                      by_trashed, b));
  UndoHistory history;
  UndoEntry undo;
  undo.books.push_back(BookStep{a, {}, {}});
  undo.books[0].before.cover = by_undo;
  undo.steps.emplace_back(undo_step::BookDeleted{9, nlohmann::json{{"title", "Gone"}, {"cover", by_deleted}}});
  history.undo.push_back(undo);
  UndoEntry redo;
  redo.books.push_back(BookStep{b, {}, {}});
  redo.books[0].after.cover = by_redo;
  history.redo.push_back(redo);

  struct Case {
    const char* name;
    fs::path path;
    bool kept;
  };
  const std::vector<Case> cases = {
      {"named by a live book", cover_path(root, by_book, "jpg"), true},
      {"same key, other extension", cover_path(root, by_book, "png"), true},
      {"named by a trashed book", cover_path(root, by_trashed, "png"), true},
      {"in an undo snapshot", cover_path(root, by_undo, "webp"), true},
      {"in a redo snapshot", cover_path(root, by_redo, "jpg"), true},
      {"of a deleted book in the history", cover_path(root, by_deleted, "jpg"), true},
      {"unreferenced", cover_path(root, orphan, "jpg"), false},
      {"unreferenced, second extension", cover_path(root, orphan, "png"), false},
      {"unreferenced without extension", covers_folder(root) / "66" / orphan, false},
      {"upper-case name", covers_folder(root) / "AA" / (std::string(64, 'A') + ".jpg"), true},
      {"unfinished write", covers_folder(root) / "66" / ".tarnobooks-tmp-1-0-abcd.partial", true},
      {"directly in covers", covers_folder(root) / (orphan + ".jpg"), true},
      {"thumbnail folder", root / ".tarnobooks" / "thumbs" / "66" / (orphan + ".jpg"), true},
  };
  for (const Case& c : cases) touch(c.path);
  touch(cover_path(root, lone, "jpg"));

  covers_sweep(fx.library(), history);

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fs::exists(c.path), c.kept);
  }
  EXPECT_FALSE(fs::exists(covers_folder(root) / "77")) << "an emptied shard folder goes";
}

TEST(CoversSweep, MissingCoversFolderOrBrokenDatabaseRemoveNothing) {
  LibraryFixture fx;
  ASSERT_TRUE(fx.ok());
  UndoHistory history;
  covers_sweep(fx.library(), history);  // no covers folder: nothing happens
  const fs::path orphan = cover_path(fx.library().root, std::string(64, 'e'), "jpg");
  touch(orphan);
  fx.exec("ALTER TABLE books RENAME TO books_elsewhere");
  covers_sweep(fx.library(), history);
  EXPECT_TRUE(fs::exists(orphan));
}

}  // namespace
}  // namespace tarno::edit
