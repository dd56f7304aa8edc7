#include "edit/trash_empty.h"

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

struct TrashFixture : LibraryFixture {
  fs::path root() { return library().root; }
  void put(std::string_view relative, std::string_view content = "book") {
    const fs::path path = root() / relative;
    fs::create_directories(path.parent_path());
    std::ofstream(path) << content;
  }
  std::int64_t trashed_book(std::string_view title, std::string_view kind = "book") {
    const auto id = add_book(title);
    exec(fmt::format("UPDATE books SET trashed_at = '2024-02-02T00:00:00.000Z', kind = '{}' WHERE id = {}", kind, id));
    return id;
  }
  void set_size(std::int64_t file, std::int64_t size) {
    exec(fmt::format("UPDATE files SET size = {} WHERE id = {}", size, file));
  }
  bool book_exists(std::int64_t id) { return scalar(fmt::format("SELECT count(*) FROM books WHERE id = {}", id)) == 1; }
};

TEST(TrashEmpty, DeletesOnlyWhatLeftTheDiskThroughThePathCheck) {
  TrashFixture fx;
  ASSERT_TRUE(fx.ok());
  const auto live = fx.add_book("Live");
  fx.add_file(live, "Live/live.epub");
  fx.put("Live/live.epub");

  const auto two_files = fx.trashed_book("Two");
  fx.set_size(fx.add_file(two_files, "Two/a/two.epub"), 100);
  fx.set_size(fx.add_file(two_files, "Two/a/two.pdf", "pdf"), 50);
  fx.put("Two/a/two.epub", std::string(7, 'x'));  // disk size is not what is counted
  fx.put("Two/a/two.pdf");

  const auto no_files = fx.trashed_book("Bare");
  const auto hand_deleted = fx.trashed_book("Hand");
  fx.set_size(fx.add_file(hand_deleted, "Hand/hand.epub"), 1000);

  const auto folder_first = fx.trashed_book("Folder");
  fx.add_file(folder_first, "Folder/is-a-folder.epub");
  fx.add_file(folder_first, "Folder/second.pdf", "pdf");
  fs::create_directories(fx.root() / "Folder/is-a-folder.epub");
  fx.put("Folder/second.pdf");

  // Stored paths that must never be acted on keep their books in the trash.
  const auto escaping = fx.trashed_book("Escape");
  fx.add_file(escaping, "../outside.epub");
  const auto hidden = fx.trashed_book("Hidden");
  fx.add_file(hidden, ".tarnobooks/library.sqlite");
  fx.put("../outside.epub");

  const auto comic = fx.trashed_book("Comic", "comic");
  fx.add_file(comic, "Comic/c.cbz", "cbz");
  fx.put("Comic/c.cbz");

  UndoHistory history;
  auto r = trash_empty(fx.library(), history, "book");
  ASSERT_TRUE(r.has_value()) << r.error().display();
  EXPECT_EQ(r->books, 3);
  EXPECT_EQ(r->kept, 3);
  EXPECT_EQ(r->files, 2);
  EXPECT_EQ(r->bytes, 150);
  EXPECT_EQ(r->removed_ids, (std::vector<std::int64_t>{two_files, no_files, hand_deleted}));
  EXPECT_TRUE(fx.library().archive_needs_writing);

  struct Case {
    const char* name;
    std::int64_t book;
    bool row_left;
  };
  const std::vector<Case> cases = {{"live book", live, true},
                                   {"two files", two_files, false},
                                   {"no files", no_files, false},
                                   {"deleted by hand", hand_deleted, false},
                                   {"folder in the way", folder_first, true},
                                   {"escaping path", escaping, true},
                                   {"hidden folder path", hidden, true},
                                   {"other space", comic, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fx.book_exists(c.book), c.row_left);
  }
  EXPECT_FALSE(fs::exists(fx.root() / "Two")) << "emptied folders are pruned";
  EXPECT_TRUE(fs::exists(fx.root() / "Folder/second.pdf")) << "a kept book's later files stay";
  EXPECT_TRUE(fs::exists(fx.root() / "../outside.epub"));
  EXPECT_TRUE(fs::exists(fx.root() / ".tarnobooks/library.sqlite"));
  EXPECT_TRUE(fs::exists(fx.root() / "Comic/c.cbz"));
  EXPECT_TRUE(fs::exists(fx.root() / "Live/live.epub"));
  EXPECT_EQ(fx.scalar(fmt::format("SELECT count(*) FROM files WHERE book_id = {}", two_files)), 0);

  auto comics = trash_empty(fx.library(), history, "comic");
  ASSERT_TRUE(comics.has_value());
  EXPECT_EQ(comics->books, 1);
  EXPECT_FALSE(fs::exists(fx.root() / "Comic"));
  EXPECT_TRUE(fx.book_exists(folder_first));
}

TEST(TrashEmpty, AFailedDeleteOfTheRowsPutsEveryFileBack) {
  TrashFixture fx;
  ASSERT_TRUE(fx.ok());
  const auto gone = fx.trashed_book("Gone");
  fx.add_file(gone, "Gone/a/gone.epub");
  fx.add_file(gone, "Gone/a/gone.pdf", "pdf");
  fx.put("Gone/a/gone.epub", "epub bytes");
  fx.put("Gone/a/gone.pdf", "pdf bytes");
  // A fault injected into the database: the rows cannot be deleted.
  fx.exec("CREATE TRIGGER refuse_delete BEFORE DELETE ON books BEGIN SELECT RAISE(ABORT, 'disk on fire'); END");
  UndoHistory history;
  auto emptied = trash_empty(fx.library(), history, "book");
  ASSERT_FALSE(emptied.has_value());
  EXPECT_TRUE(fx.book_exists(gone));
  for (const char* relative : {"Gone/a/gone.epub", "Gone/a/gone.pdf"})
    EXPECT_TRUE(fs::is_regular_file(fx.root() / relative)) << relative;
  std::ifstream in(fx.root() / "Gone/a/gone.epub");
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(content, "epub bytes");
  for (const auto& entry : fs::directory_iterator(fx.root() / ".tarnobooks"))
    EXPECT_EQ(entry.path().filename().string().rfind("trash-emptying-", 0), std::string::npos);

  // Once the database agrees, the same call deletes them.
  fx.exec("DROP TRIGGER refuse_delete");
  auto second = trash_empty(fx.library(), history, "book");
  ASSERT_TRUE(second.has_value()) << second.error().display();
  EXPECT_EQ(second->books, 1);
  EXPECT_EQ(second->files, 2);
  EXPECT_FALSE(fs::exists(fx.root() / "Gone"));
}

TEST(TrashEmpty, EmptyTrashStillSweepsCovers) {
  TrashFixture fx;
  ASSERT_TRUE(fx.ok());
  const fs::path orphan = covers_folder(fx.root()) / "ee" / (std::string(64, 'e') + ".jpg");
  fs::create_directories(orphan.parent_path());
  std::ofstream(orphan) << "x";
  UndoHistory history;
  fx.library().archive_needs_writing = false;
  auto r = trash_empty(fx.library(), history, "book");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->books + r->kept + r->files + r->bytes, 0);
  EXPECT_FALSE(fx.library().archive_needs_writing);
  EXPECT_FALSE(fs::exists(orphan));
}

TEST(TrashEmpty, Refusals) {
  TrashFixture fx;
  ASSERT_TRUE(fx.ok());
  UndoHistory history;
  auto unknown = trash_empty(fx.library(), history, "magazine");
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().display(), "library.invalid: unknown kind");
  library_set_read_only(fx.library(), "test");
  auto refused = trash_empty(fx.library(), history, "book");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code(), "library.read_only");
}

TEST(LibraryFoldersPrune, StopsAtTheFirstFolderInUse) {
  testing::TestFolder folder;
  const fs::path root = folder.path();
  fs::create_directories(root / "A/B/C");
  std::ofstream(root / "A/keep.txt") << "x";
  library_folders_prune(root, "A/B/C/file.epub");
  EXPECT_FALSE(fs::exists(root / "A/B"));
  EXPECT_TRUE(fs::exists(root / "A/keep.txt"));
  library_folders_prune(root, "top.epub");
  EXPECT_TRUE(fs::exists(root));
}

}  // namespace
}  // namespace tarno::edit
