#include "import/folder_inspect.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "schema/schema.h"
#include "schema/schema_test_functions.h"
#include "store/test_folder.h"

namespace tarno::import {
using namespace ::tarno::store;
using namespace ::tarno::schema;
}  // namespace tarno::import

namespace tarno::import {
namespace {

using testing::write_text;

// A library database at root with the given uid (none: no meta row) and file paths.
void make_library_db(const std::filesystem::path& root, const char* uid, const std::vector<std::string>& paths) {
  std::filesystem::create_directories(root / ".tarnobooks");
  auto db = sql::Database::open((root / ".tarnobooks/library.sqlite").string());
  ASSERT_TRUE(db.has_value());
  testing::register_key_functions(db->get());
  ASSERT_TRUE(create_library_schema(*db).has_value());
  if (uid != nullptr) {
    auto meta = db->prepare("INSERT INTO meta VALUES ('library_uid', ?)");
    meta->bind(1, uid);
    ASSERT_TRUE(meta->run().has_value());
  }
  ASSERT_TRUE(
      db->exec("INSERT INTO books(id, uid, title, added_at, modified_at) VALUES (1, 'b', 'T', 't', 't')").has_value());
  int n = 0;
  for (const std::string& path : paths) {
    ++n;
    auto file = db->prepare(
        "INSERT INTO files(uid, book_id, format, path, path_key, stem_key, size, mtime_ms, sha256, added_at) "
        "VALUES (?, 1, 'epub', ?, ?, 's', ?, ?, ?, 't')");
    file->bind(1, "f" + std::to_string(n)).bind(2, path).bind(3, "k" + std::to_string(n));
    file->bind(4, n).bind(5, n * 10).bind(6, "sha" + std::to_string(n));
    ASSERT_TRUE(file->run().has_value());
  }
}

TEST(FolderInspect, DestinationChecks) {
  testing::TestFolder folder;
  std::filesystem::create_directories(folder / "Source/sub");
  write_text(folder / "clutter/.DS_Store", "x");
  write_text(folder / "full/book.epub", "x");
  write_text(folder / "file", "x");
  std::filesystem::create_directories(folder / "emptyfolder");
  const std::filesystem::path source = folder / "Source";
  struct Case {
    const char* name;
    std::filesystem::path destination;
    DestinationCheck expected;
  };
  const Case cases[] = {
      {"empty", "", DestinationCheck::not_absolute},
      {"relative", "books/here", DestinationCheck::not_absolute},
      {"dot dot", "/Volumes/x/../y", DestinationCheck::not_absolute},
      {"inside the source", folder / "Source/sub/new", DestinationCheck::overlaps},
      {"the source's parent", folder.path(), DestinationCheck::overlaps},
      {"the source itself", source, DestinationCheck::overlaps},
      {"other letter case is another folder here", folder / "source", DestinationCheck::ok},
      {"missing", folder / "new/place", DestinationCheck::ok},
      {"only clutter", folder / "clutter", DestinationCheck::ok},
      {"empty folder", folder / "emptyfolder", DestinationCheck::ok},
      {"not empty", folder / "full", DestinationCheck::not_empty},
      {"a regular file", folder / "file", DestinationCheck::not_a_folder},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_unsuitable_destination(source, c.destination), c.expected);
  }
}

TEST(FolderInspect, LibraryUidAndFiles) {
  testing::TestFolder folder;
  make_library_db(folder / "lib", "uid-1", {"a\\b.epub", "a/b.epub", "c.pdf"});
  auto uid = library_uid_read(folder / "lib");
  ASSERT_TRUE(uid.has_value());
  EXPECT_EQ(*uid, std::optional<std::string>("uid-1"));
  auto none = library_uid_read(folder / "nothing");
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());
  std::filesystem::create_directories(folder / "dir/.tarnobooks/library.sqlite");
  auto not_a_file = library_uid_read(folder / "dir");
  ASSERT_TRUE(not_a_file.has_value());
  EXPECT_FALSE(not_a_file->has_value());

  make_library_db(folder / "no-uid", nullptr, {});
  auto no_uid = library_uid_read(folder / "no-uid");
  ASSERT_FALSE(no_uid.has_value());
  EXPECT_EQ(no_uid.error().code(), "library.internal");

  write_text(folder / "damaged/.tarnobooks/library.sqlite", std::string(8192, 'z'));
  auto damaged = library_uid_read(folder / "damaged");
  ASSERT_FALSE(damaged.has_value());
  EXPECT_EQ(damaged.error().code(), "library.corrupt");

  auto files = library_files_list(folder / "lib");
  ASSERT_TRUE(files.has_value());
  EXPECT_EQ(*files,
            (std::map<std::string, LibraryFileEntry>{{"a/b.epub", {"sha2", 2, 20}}, {"c.pdf", {"sha3", 3, 30}}}));
  EXPECT_FALSE(library_files_list(folder / "nothing").has_value());
}

TEST(FolderInspect, HiddenFolderRemoval) {
  testing::TestFolder folder;
  const std::filesystem::path hidden = folder / "lib/.tarnobooks";
  for (const char* name : {"covers/ab/ab.jpg", "trash/1-00.epub", "library.sqlite", "library.sqlite-wal",
                           "library.sqlite-shm", "library.sqlite-journal", "library.lock", "metadata.json.gz"}) {
    write_text(hidden / name, "x");
  }
  ASSERT_TRUE(hidden_folder_remove(hidden).has_value());
  EXPECT_FALSE(std::filesystem::exists(hidden));
  EXPECT_TRUE(std::filesystem::exists(folder / "lib"));

  // On a folder that cannot be changed the first failing removal is reported
  // and the database is still there.
  if (::geteuid() != 0) {
    write_text(hidden / "covers/x.jpg", "x");
    write_text(hidden / "library.sqlite", "db");
    ::chmod((hidden / "covers").c_str(), 0555);
    auto refused = hidden_folder_remove(hidden);
    ::chmod((hidden / "covers").c_str(), 0755);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().code(), "library.io");
    EXPECT_TRUE(std::filesystem::exists(hidden / "library.sqlite"));
  }
}

TEST(FolderInspect, EmptyFoldersAndCalibre) {
  testing::TestFolder folder;
  std::filesystem::create_directories(folder / "tree/a/b/c");
  std::filesystem::create_directories(folder / "tree/d");
  write_text(folder / "tree/e/book.epub", "x");
  empty_folders_remove(folder / "tree");
  EXPECT_FALSE(std::filesystem::exists(folder / "tree/a"));
  EXPECT_FALSE(std::filesystem::exists(folder / "tree/d"));
  EXPECT_TRUE(std::filesystem::exists(folder / "tree/e/book.epub"));
  empty_folders_remove(folder / "only-empty");  // missing: nothing happens
  std::filesystem::create_directories(folder / "only-empty/x");
  empty_folders_remove(folder / "only-empty");
  EXPECT_FALSE(std::filesystem::exists(folder / "only-empty"));

  write_text(folder / "calibre/METADATA.DB", "db");
  std::filesystem::create_directories(folder / "calibre/Author/Book/deeper");
  std::filesystem::create_directories(folder / "calibre-like/metadata.db");
  EXPECT_TRUE(holds_calibre_db(folder / "calibre/Author/Book/deeper"));
  EXPECT_TRUE(holds_calibre_db(folder / "calibre/Author/Book/not-yet-made"));
  EXPECT_FALSE(holds_calibre_db(folder / "calibre-like"));
  EXPECT_FALSE(holds_calibre_db(folder / "tree"));
}

}  // namespace
}  // namespace tarno::import
