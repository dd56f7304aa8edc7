#include "opening/recovery.h"

#include <sys/stat.h>

#include <map>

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
std::int64_t stray_copy(LibraryFixture& fixture, std::int64_t book, const std::string& path, const fs::path& on_disk) {
  const std::int64_t id = fixture.add_file(book, path, "kepub");
  fixture.exec(
      fmt::format("UPDATE files SET size = {}, mtime_ms = {} WHERE id = {};"
                  "INSERT INTO stray_copies(file_id) VALUES ({})",
                  fs::file_size(on_disk), mtime_ms(on_disk), id, id));
  return id;
}

TEST(StrayCopiesRemove, RemovesOnlyMatchingCopiesInsideTheLibrary) {
  struct Case {
    std::string name;
    std::string path;                                                              // the stored relative path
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
      {"changed since recorded", "A/copy.kepub", inside, [](const fs::path& f) { write_text(f, "edited by the user"); },
       false, false},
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

// Pass 2 removes the files a calibre migration placed but never recorded:
// only regular files the list names safely, inside the library; a line that
// cannot be settled (gone, a folder) does not stop the lines after it.
TEST(InterruptedJobsMark, RemovesUnrecordedPlacementsOnly) {
  TestFolder outside;
  LibraryFixture fixture;
  Library& library = fixture.library();
  const fs::path root = library.root;
  const std::int64_t book = fixture.add_book("Book");
  fixture.add_file(book, "Recorded/kept.epub");
  write_text(root / "Recorded/kept.epub", "recorded");
  write_text(root / "Placed/one.epub", "placed, never recorded");
  write_text(root / "Placed/two.epub", "placed, never recorded");
  fs::create_directories(root / "Placed/folder.epub");
  write_text(outside / "victim.epub", "outside the library");
  write_text(root / ".tarnobooks/keep.txt", "hidden folder");
  fixture.exec(
      "INSERT INTO calibre_jobs(source, library_key, schema_version, state, created_at) "
      "VALUES ('/c', 'k', 1, 'running', 'x')");
  fixture.exec("INSERT INTO import_jobs(state, created_at) VALUES ('paused', 'x')");
  const std::string list = fmt::format(
      "Recorded/kept.epub\nPlaced/one.epub\r\nPlaced/missing.epub\nPlaced/folder.epub\n{}\n../{}\n"
      ".tarnobooks/keep.txt\nPlaced/./two.epub\nPlaced/two.epub\n",
      (outside / "victim.epub").string(), (outside / "victim.epub").lexically_relative(root).string());
  write_text(library.hidden_folder() / "import" / "calibre-placing.txt", list);

  auto marked = interrupted_jobs_mark(library);
  ASSERT_TRUE(marked) << marked.error().display();

  struct Case {
    std::string name;
    fs::path path;
    bool stays;
  };
  const std::vector<Case> cases = {
      {"recorded file", root / "Recorded/kept.epub", true},
      {"unrecorded file", root / "Placed/one.epub", false},
      {"unrecorded file after lines that could not be settled", root / "Placed/two.epub", false},
      {"a folder is never removed", root / "Placed/folder.epub", true},
      {"absolute path outside", outside / "victim.epub", true},
      {"hidden folder", root / ".tarnobooks/keep.txt", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fs::exists(c.path), c.stays);
  }
  EXPECT_FALSE(fs::exists(library.hidden_folder() / "import" / "calibre-placing.txt"));
  EXPECT_EQ(fixture.scalar("SELECT count(*) FROM calibre_jobs WHERE state = 'interrupted'"), 1);
  EXPECT_EQ(fixture.scalar("SELECT count(*) FROM import_jobs WHERE state = 'interrupted'"), 1);
}

// A list that is not UTF-8 is left alone with every file it names.
TEST(InterruptedJobsMark, UnreadableListIsLeftAlone) {
  LibraryFixture fixture;
  Library& library = fixture.library();
  write_text(library.root / "Placed/one.epub", "placed");
  const fs::path list = library.hidden_folder() / "import" / "calibre-placing.txt";
  write_text(list, "Placed/one.epub\n\xff\xfe\n");
  ASSERT_TRUE(interrupted_jobs_mark(library));
  EXPECT_TRUE(fs::exists(library.root / "Placed/one.epub"));
  EXPECT_TRUE(fs::exists(list));
}

// Pass 3 settles each set-aside file by what stands at its place and what
// its row records; a file whose place was taken meanwhile, or whose rows
// name unsafe paths, stays with its row and the rows after it are settled.
TEST(AsideRecover, SettlesEachSetAsideFile) {
  LibraryFixture fixture;
  Library& library = fixture.library();
  const fs::path root = library.root;
  const std::int64_t book = fixture.add_book("Book");
  const auto recorded = [&](const std::string& path, const std::string& temp, const std::string& text) {
    write_text(root / temp, text);
    const std::int64_t id = fixture.add_file(book, path);
    fixture.exec(fmt::format("UPDATE files SET size = {}, mtime_ms = {} WHERE id = {}", fs::file_size(root / temp),
                             mtime_ms(root / temp), id));
  };
  const auto aside = [&](const std::string& temp, const std::string& path) {
    fixture.exec(fmt::format("INSERT INTO aside(temp, path) VALUES ('{}', '{}')", temp, path));
  };
  const std::string t = ".tarnobooks-tmp-aside-1-";
  recorded("A/back.epub", "A/" + t + "back.partial", "comes back");
  aside("A/" + t + "back.partial", "A/back.epub");
  recorded("A/taken.epub", "A/" + t + "taken.partial", "ours");
  write_text(root / "A/taken.epub", "someone else's");
  aside("A/" + t + "taken.partial", "A/taken.epub");
  recorded("A/changed.epub", "A/" + t + "changed.partial", "recorded");
  write_text(root / ("A/" + t + "changed.partial"), "changed since");
  fixture.exec("UPDATE files SET sha256 = '" + std::string(64, 'b') + "' WHERE path = 'A/changed.epub'");
  aside("A/" + t + "changed.partial", "A/changed.epub");
  write_text(root / ("A/" + t + "norow.partial"), "no row");
  aside("A/" + t + "norow.partial", "A/norow.epub");
  aside("A/" + t + "gone.partial", "A/gone.epub");
  aside("../" + t + "unsafe.partial", "A/unsafe.epub");

  ASSERT_TRUE(aside_recover(fixture.db(), root));

  struct Case {
    std::string name;
    std::string temp;
    std::optional<std::string> home_text;  // what stands at the home path
    bool temp_stays;
    bool row_stays;
  };
  const std::vector<Case> cases = {
      {"matches, place free: renamed back", "A/" + t + "back.partial", "comes back", false, false},
      {"matches, place taken: nothing overwritten", "A/" + t + "taken.partial", "someone else's", true, true},
      {"changed since recorded: removed", "A/" + t + "changed.partial", std::nullopt, false, false},
      {"no files row: removed", "A/" + t + "norow.partial", std::nullopt, false, false},
      {"already gone: row settled", "A/" + t + "gone.partial", std::nullopt, false, false},
      {"unsafe stored path: left alone", "../" + t + "unsafe.partial", std::nullopt, false, true},
  };
  const std::map<std::string, std::string> homes = {
      {"A/" + t + "back.partial", "A/back.epub"},       {"A/" + t + "taken.partial", "A/taken.epub"},
      {"A/" + t + "changed.partial", "A/changed.epub"}, {"A/" + t + "norow.partial", "A/norow.epub"},
      {"A/" + t + "gone.partial", "A/gone.epub"},       {"../" + t + "unsafe.partial", "A/unsafe.epub"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path home = root / homes.at(c.temp);
    EXPECT_EQ(fs::exists(home), c.home_text.has_value());
    if (c.home_text) {
      EXPECT_EQ(read_text(home), *c.home_text);
    }
    if (c.temp.rfind("../", 0) != 0) {
      EXPECT_EQ(fs::exists(root / c.temp), c.temp_stays);
    }
    EXPECT_EQ(fixture.scalar(fmt::format("SELECT count(*) FROM aside WHERE temp = '{}'", c.temp)), c.row_stays ? 1 : 0);
  }
}

}  // namespace
}  // namespace tarno::opening
