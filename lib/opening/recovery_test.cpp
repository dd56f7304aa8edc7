#include "opening/recovery.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "records/book_record_test_support.h"
#include "store/library.h"
#include "opening/store_open.h"

namespace tarno::opening {
using namespace ::tarno::store;
using namespace ::tarno::records;
}  // namespace tarno::opening

namespace tarno::opening {
namespace {

namespace fs = std::filesystem;
using testing::LibraryFixture;
using testing::read_text;
using testing::TestFolder;
using testing::write_text;

std::int64_t mtime_ms(const fs::path& path) {
  struct stat info {};
  ::stat(path.c_str(), &info);
  return info.st_mtim.tv_sec * 1000 + info.st_mtim.tv_nsec / 1000000;
}

// A files row recorded from the file as it is on disk now, listed as a stray copy.
std::int64_t stray_copy(LibraryFixture& fixture, std::int64_t book, const std::string& path,
                        const fs::path& on_disk) {
  const std::int64_t id = fixture.add_file(book, path, "kepub");
  fixture.exec(fmt::format("UPDATE files SET size = {}, mtime_ms = {} WHERE id = {};"
                           "INSERT INTO stray_copies(file_id) VALUES ({})",
                           fs::file_size(on_disk), mtime_ms(on_disk), id, id));
  return id;
}

TEST(StrayCopiesRemove, RemovesOnlyMatchingCopiesInsideTheLibrary) {
  struct Case {
    std::string name;
    std::string path;                                // the stored relative path
    std::function<fs::path(const fs::path& root, const fs::path& outside)> place;  // writes the file
    std::function<void(const fs::path& file)> after_recording;
    bool row_removed;
    bool file_removed;
  };
  const auto inside = [](const fs::path& root, const fs::path&) {
    write_text(root / "A" / "copy.kepub", "converted");
    return root / "A" / "copy.kepub";
  };
  const std::vector<Case> cases = {
      {"matching copy", "A/copy.kepub", inside, nullptr, true, true},
      {"already gone", "A/copy.kepub", inside, [](const fs::path& f) { fs::remove(f); }, true, true},
      {"changed since recorded", "A/copy.kepub", inside,
       [](const fs::path& f) { write_text(f, "edited by the user"); }, false, false},
      {"through a linked folder outside the library", "Linked/copy.kepub",
       [](const fs::path& root, const fs::path& outside) {
         write_text(outside / "copy.kepub", "converted");
         fs::create_directory_symlink(outside, root / "Linked");
         return outside / "copy.kepub";
       },
       nullptr, false, false},
      {"path climbing out of the library", "../outside/copy.kepub",
       [](const fs::path&, const fs::path& outside) {
         write_text(outside / "copy.kepub", "converted");
         return outside / "copy.kepub";
       },
       nullptr, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LibraryFixture fixture;
    Library& library = fixture.library();
    const fs::path outside = library.root.parent_path() / "outside";
    fs::create_directories(outside);
    const std::int64_t book = fixture.add_book("Book");
    const fs::path file = c.place(library.root, outside);
    const std::int64_t id = stray_copy(fixture, book, c.path, file);
    if (c.after_recording) c.after_recording(file);
    library.archive_needs_writing = false;

    stray_copies_remove(library);

    const bool row_gone = fixture.scalar(fmt::format("SELECT count(*) FROM files WHERE id = {}", id)) == 0;
    EXPECT_EQ(row_gone, c.row_removed);
    EXPECT_EQ(fixture.scalar("SELECT count(*) FROM stray_copies"), c.row_removed ? 0 : 1);
    EXPECT_EQ(fixture.scalar(fmt::format("SELECT revision FROM books WHERE id = {}", book)), c.row_removed ? 2 : 1);
    EXPECT_EQ(library.archive_needs_writing, c.row_removed);
    EXPECT_EQ(fs::exists(file), !c.file_removed);
    EXPECT_EQ(fixture.scalar("SELECT count(*) FROM aside"), 0);
    std::size_t leftovers = 0;
    for (const auto& e : fs::directory_iterator(file.parent_path())) {
      if (e.path().filename().string().rfind(".tarnobooks-tmp-aside-", 0) == 0) ++leftovers;
    }
    EXPECT_EQ(leftovers, 0u);
  }
}

TEST(StrayCopiesRemove, FailedTransactionPutsTheFileBackAndStops) {
  LibraryFixture fixture;
  Library& library = fixture.library();
  const std::int64_t book = fixture.add_book("Book");
  write_text(library.root / "A" / "one.kepub", "one");
  write_text(library.root / "A" / "two.kepub", "two");
  const std::int64_t one = stray_copy(fixture, book, "A/one.kepub", library.root / "A" / "one.kepub");
  stray_copy(fixture, book, "A/two.kepub", library.root / "A" / "two.kepub");
  fixture.exec("CREATE TRIGGER refuse BEFORE UPDATE OF revision ON books BEGIN SELECT RAISE(ABORT, 'no'); END");
  library.archive_needs_writing = false;

  ::testing::internal::CaptureStderr();
  stray_copies_remove(library);
  const std::string err = ::testing::internal::GetCapturedStderr();

  EXPECT_EQ(err.rfind("stray converted copies: ", 0), 0u) << err;
  EXPECT_EQ(read_text(library.root / "A" / "one.kepub"), "one");
  EXPECT_EQ(read_text(library.root / "A" / "two.kepub"), "two");
  EXPECT_EQ(fixture.scalar("SELECT count(*) FROM stray_copies"), 2);
  EXPECT_EQ(fixture.scalar(fmt::format("SELECT count(*) FROM files WHERE id = {}", one)), 1);
  EXPECT_EQ(fixture.scalar("SELECT count(*) FROM aside"), 0);
  EXPECT_FALSE(library.archive_needs_writing);
  EXPECT_EQ(sqlite3_get_autocommit(library.writer().get()), 1);
}

TEST(StrayCopiesRemove, RunsWhenTheLibraryOpens) {
  TestFolder folder;
  const fs::path root = folder / "lib";
  const LibraryOpenOptions options{"1.0.0", LibraryOpenOptions::Mode::normal};
  {
    auto created = library_create_at(root, options, std::nullopt, false);
    ASSERT_TRUE(created) << created.error().display();
    sql::Database& db = (*created)->writer();
    write_text(root / "copy.kepub", "converted");
    ASSERT_TRUE(db.exec(fmt::format(
        "INSERT INTO books(uid, title, added_at, modified_at) VALUES ('u', 'B', 'x', 'x');"
        "INSERT INTO files(uid, book_id, format, path, path_key, stem_key, size, mtime_ms, sha256, added_at)"
        " VALUES ('f', 1, 'kepub', 'copy.kepub', 'copy.kepub', 'copy', {}, {}, '{}', 'x');"
        "INSERT INTO stray_copies(file_id) VALUES (1)",
        fs::file_size(root / "copy.kepub"), mtime_ms(root / "copy.kepub"), std::string(64, 'a'))));
  }
  auto opened = library_store_open(root, options, std::nullopt);
  ASSERT_TRUE(opened) << opened.error().display();
  EXPECT_FALSE(fs::exists(root / "copy.kepub"));
  auto st = (*opened)->writer().prepare("SELECT count(*) FROM files");
  ASSERT_TRUE(st && *st->step());
  EXPECT_EQ(st->column_int(0), 0);
  EXPECT_TRUE((*opened)->archive_needs_writing);
}

}  // namespace
}  // namespace tarno::opening
