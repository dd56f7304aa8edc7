#include "import/adopt.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "archive/archive.h"
#include "records/layout.h"
#include "opening/store_open.h"
#include "store/test_folder.h"

namespace tarno::import {
using namespace ::tarno::book;
using namespace ::tarno::store;
using namespace ::tarno::records;
using namespace ::tarno::opening;
}  // namespace tarno::import

namespace tarno::import {
namespace {

namespace fs = std::filesystem;
using testing::TestFolder;
using testing::write_text;

const LibraryOpenOptions kOptions{"2.4.0", LibraryOpenOptions::Mode::normal};
const LibraryNames kNames{"Unknown Author", "Untitled"};

std::string rows(Library& library, const std::string& query) {
  auto st = library.writer().prepare(query);
  if (!st) return "error: " + st.error().message;
  std::string out;
  while (st->step().value_or(false)) out += (out.empty() ? "" : ";") + st->column_text(0);
  return out;
}

// The folder's plan, failing the test when the folder cannot be planned.
RebuildPlan plan_of(const fs::path& folder) {
  auto plan = rebuild_plan_make(folder);
  EXPECT_TRUE(plan) << plan.error().display();
  return plan ? std::move(*plan) : RebuildPlan{};
}

// A plan entry with an author, so that keeping files in order has work to do.
ScannedFile authored(std::string path) {
  ScannedFile file{{std::move(path), 1000}, std::string(64, 'a'), 10, FileProbe{}};
  file.probe->meta.title = "Title";
  file.probe->meta.people = {{"Jane Doe", "author", std::nullopt}};
  return file;
}

archive::Export one_book_archive(const std::string& path) {
  archive::Export record;
  record.library_uid = "fedcba9876543210fedcba9876543210";
  record.exported_at = "2023-05-06T07:08:09.010Z";
  record.app_version = "2.3.0";
  archive::ExportBook book;
  book.uid = std::string(32, 'a');
  book.meta.title = "Remembered Title";
  book.meta.authors = {{"Ann Author", archive::ContributorRole::author, std::nullopt}};
  book.added_at = "2020-01-02T03:04:05.006Z";
  book.modified_at = "2020-01-02T03:04:05.006Z";
  book.files = {{std::string(64, 'c'), "epub", 4, path, std::nullopt, {}, std::nullopt}};
  record.books = {book};
  record.collections = {
      {"c1", "Shelf", "manual", archive::BookKind::book, std::nullopt, std::nullopt, std::nullopt, {book.uid}}};
  return record;
}

TEST(AdoptLibraryFolder, AdoptsAFolderOfBooksWithoutArchive) {
  TestFolder dir;
  write_text(dir / "Jane Doe/Book.epub", "epub");
  write_text(dir / "Jane Doe/Book.pdf", "pdf");
  write_text(dir / "Notes/readme.md", "not a book");
  auto adopted = adopt_library_folder(dir.path(), kOptions, kNames, false, plan_of(dir.path()));
  ASSERT_TRUE(adopted) << adopted.error().display();
  Library& library = *adopted->library;
  EXPECT_EQ(adopted->counts, (RebuildCounts{2, 0, 1, 0}));
  EXPECT_EQ(rows(library, "SELECT path FROM files ORDER BY path"), "Jane Doe/Book.epub;Jane Doe/Book.pdf");
  EXPECT_EQ(rows(library, "SELECT value FROM settings WHERE key = 'keep_in_order'"), "0");
  EXPECT_EQ(rows(library, "SELECT count(*) FROM rename_jobs"), "0");
  EXPECT_TRUE(fs::is_regular_file(dir / ".tarnobooks/metadata.json.gz"));
  EXPECT_FALSE(library.archive_needs_writing);
  // The book files stay where they were.
  EXPECT_TRUE(fs::is_regular_file(dir / "Jane Doe/Book.epub"));
}

TEST(AdoptLibraryFolder, RestoresFromTheFolderArchiveAndQueuesRenames) {
  TestFolder dir;
  write_text(dir / "Ann/Old.epub", "epub");
  write_text(dir / "Loose.epub", "new");
  write_text(dir / ".tarnobooks/metadata.json.gz", archive::metadata_archive_gzip(one_book_archive("Ann/Old.epub")));
  RebuildPlan plan = plan_of(dir.path());
  ASSERT_TRUE(plan.archive.has_value());
  auto adopted = adopt_library_folder(dir.path(), kOptions, kNames, true, std::move(plan));
  ASSERT_TRUE(adopted) << adopted.error().display();
  Library& library = *adopted->library;
  EXPECT_EQ(adopted->counts, (RebuildCounts{2, 1, 1, 1}));
  EXPECT_EQ(rows(library, "SELECT title FROM books ORDER BY title"), "Loose;Remembered Title");
  EXPECT_EQ(rows(library, "SELECT value FROM meta WHERE key = 'library_uid'"), "fedcba9876543210fedcba9876543210");
  EXPECT_EQ(rows(library, "SELECT count(*) FROM collection_books"), "1");
  // Only the book with an author has a place in the layout to move to.
  EXPECT_EQ(rows(library, "SELECT f.path FROM rename_jobs j JOIN files f ON f.id = j.file_id"), "Ann/Old.epub");
  // The fresh archive replaced the old one and still remembers the book.
  auto written = archive::metadata_archive_read(dir / ".tarnobooks/metadata.json.gz");
  ASSERT_TRUE(written) << written.error().message;
  ASSERT_EQ(written->books.size(), 2u);
}

TEST(AdoptLibraryFolder, KeepInOrderQueuesEveryFileOfBooksWithAuthors) {
  TestFolder dir;
  RebuildPlan plan;
  plan.files = {authored("a/One.epub"), authored("a/One.pdf"), authored("b/Two.epub")};
  plan.files[2].probe->meta.title = "Two";
  auto adopted = adopt_library_folder(dir.path(), kOptions, kNames, true, std::move(plan));
  ASSERT_TRUE(adopted) << adopted.error().display();
  EXPECT_EQ(rows(*adopted->library, "SELECT count(*) FROM rename_jobs"), "3");
  auto keep = read_keep_in_order(*adopted->library);
  ASSERT_TRUE(keep);
  EXPECT_TRUE(*keep);
}

TEST(AdoptLibraryFolder, RefusesFoldersItMustNotTouch) {
  struct Case {
    const char* name;
    const char* prepare;  // a file to write below the test folder
    const char* folder;   // the folder to adopt, below the test folder
    LibraryOpenOptions::Mode mode;
    const char* error;
  };
  const std::vector<Case> cases = {
      {"already a library", "lib/.tarnobooks/library.sqlite", "lib", LibraryOpenOptions::Mode::normal,
       "library.invalid: already a library"},
      {"inside a calibre library", "Calibre/metadata.db", "Calibre/Author/Book", LibraryOpenOptions::Mode::normal,
       "library.invalid: calibre library folder"},
      {"read-only request", "Books/a.epub", "Books", LibraryOpenOptions::Mode::read_only, "library.read_only"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestFolder dir;
    write_text(dir / c.prepare, "x");
    const fs::path folder = dir / c.folder;
    fs::create_directories(folder);
    const bool had_hidden = fs::exists(folder / ".tarnobooks");
    auto adopted = adopt_library_folder(folder, {"2.4.0", c.mode}, kNames, true, plan_of(folder));
    ASSERT_FALSE(adopted);
    EXPECT_EQ(adopted.error().display(), c.error);
    EXPECT_EQ(fs::exists(folder / ".tarnobooks"), had_hidden);
  }
}

TEST(AdoptLibraryFolder, AFailedScanRemovesOnlyWhatItCreated) {
  struct Case {
    const char* name;
    bool archive_before;
  };
  for (const Case& c : std::vector<Case>{{"no hidden folder before", false}, {"archive before", true}}) {
    SCOPED_TRACE(c.name);
    TestFolder dir;
    const std::string archive_bytes = archive::metadata_archive_gzip(one_book_archive("x.epub"));
    if (c.archive_before) write_text(dir / ".tarnobooks/metadata.json.gz", archive_bytes);
    RebuildPlan plan;
    plan.files = {authored("Fine.epub"), authored("../Outside.epub")};  // the second breaks the scan
    auto adopted = adopt_library_folder(dir.path(), kOptions, kNames, true, std::move(plan));
    ASSERT_FALSE(adopted);
    EXPECT_EQ(adopted.error().code(), "library.invalid");
    const fs::path hidden = dir / ".tarnobooks";
    EXPECT_FALSE(fs::exists(hidden / "library.sqlite"));
    EXPECT_FALSE(fs::exists(hidden / "library.lock"));
    EXPECT_FALSE(fs::exists(hidden / "library.sqlite-wal"));
    if (c.archive_before) {
      EXPECT_EQ(testing::read_text(hidden / "metadata.json.gz"), archive_bytes);
    } else {
      EXPECT_FALSE(fs::exists(hidden));
    }
    // The folder can be adopted afterwards.
    EXPECT_TRUE(adopt_library_folder(dir.path(), kOptions, kNames, false, RebuildPlan{}));
  }
}

TEST(AdoptLibraryFolder, ADamagedArchiveCountsAsNone) {
  TestFolder dir;
  write_text(dir / "A/Book.epub", "epub");
  for (const char* damage : {"", "not gzip at all", "\x1f\x8b\x08\x00 cut short"}) {
    SCOPED_TRACE(damage);
    write_text(dir / ".tarnobooks/metadata.json.gz", damage);
    EXPECT_FALSE(folder_archive_load(dir.path()).has_value());
  }
  RebuildPlan plan = plan_of(dir.path());
  EXPECT_FALSE(plan.archive.has_value());
  auto adopted = adopt_library_folder(dir.path(), kOptions, kNames, false, std::move(plan));
  ASSERT_TRUE(adopted) << adopted.error().display();
  EXPECT_EQ(adopted->counts, (RebuildCounts{1, 0, 1, 0}));
}

TEST(AdoptLibraryFolder, SymbolicLinksAreNeverFollowed) {
  TestFolder dir;
  TestFolder outside;
  write_text(dir / "Shelf/Book.epub", "epub");
  write_text(outside / "Secret.epub", "outside");
  fs::create_directory_symlink(dir.path(), dir / "Shelf/loop");
  fs::create_directory_symlink("..", dir / "Shelf/up");
  fs::create_directory_symlink(outside.path(), dir / "elsewhere");
  fs::create_symlink(outside / "Secret.epub", dir / "Linked.epub");
  RebuildPlan plan = plan_of(dir.path());
  ASSERT_EQ(plan.files.size(), 1u);
  EXPECT_EQ(plan.files[0].walked.path, "Shelf/Book.epub");
  auto adopted = adopt_library_folder(dir.path(), kOptions, kNames, false, std::move(plan));
  ASSERT_TRUE(adopted) << adopted.error().display();
  EXPECT_EQ(rows(*adopted->library, "SELECT path FROM files"), "Shelf/Book.epub");
}

TEST(RebuildPlanMake, RefusesAMissingFolder) {
  TestFolder dir;
  auto plan = rebuild_plan_make(dir / "absent");
  ASSERT_FALSE(plan);
  EXPECT_EQ(plan.error().code(), "library.not_found");
}

}  // namespace
}  // namespace tarno::import
