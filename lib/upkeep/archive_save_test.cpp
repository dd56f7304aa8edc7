#include "upkeep/archive_save.h"

#include <cerrno>
#include <filesystem>

#include <gtest/gtest.h>

#include "upkeep/archive_gather.h"
#include "records/book_record_test_support.h"
#include "schema/migration_steps.h"
#include "schema/schema_test_functions.h"

namespace tarno::upkeep {
using namespace ::tarno::store;
using namespace ::tarno::schema;
using namespace ::tarno::records;
using namespace ::tarno::opening;
}  // namespace tarno::upkeep

namespace tarno::upkeep {
namespace {

namespace fs = std::filesystem;
using testing::LibraryFixture;

fs::path archive_path(Library& library) { return library.hidden_folder() / "metadata.json.gz"; }

bool temp_left(Library& library) {
  for (const auto& entry : fs::directory_iterator(library.hidden_folder())) {
    if (entry.path().filename().string().rfind(".tarnobooks-tmp-", 0) == 0) return true;
  }
  return false;
}

// A small library with one of everything the archive carries.
struct Filled {
  std::int64_t b7 = 0, b3 = 0, b5 = 0;
};

Filled fill(LibraryFixture& fx) {
  Filled f;
  f.b3 = fx.add_book("Three");
  f.b5 = fx.add_book("Five");
  f.b7 = fx.add_book("Seven");
  fx.exec(fmt::format(
      "UPDATE books SET rating = 10, favourite = 1, kind = 'comic', comic_rtl = 1, comic_pages = 24, cover = 'c.jpg',"
      " cover_fit = 'crop', sort_pos = 2.5, original_title = 'Orig', original_language = 'de' WHERE id = {0};"
      "UPDATE books SET trashed_at = '2024-02-02T00:00:00.000Z', rating = NULL WHERE id = {1};"
      "INSERT INTO authors(id, name, sort, name_key) VALUES (1, 'Ann', 'Ann, A', 'ann'), (2, 'Bob', NULL, 'bob');"
      "INSERT INTO book_authors(book_id, author_id, role, position) VALUES ({0}, 2, 'translator', 1), ({0}, 1, "
      "'author', 0);"
      "INSERT INTO series(id, name, name_key) VALUES (1, 'S', 's');"
      "INSERT INTO book_series(book_id, series_id, idx, position) VALUES ({0}, 1, 2, 0);"
      "INSERT INTO tags(id, name, name_key) VALUES (1, 'Zed', 'zed'), (2, 'alpha', 'alpha');"
      "INSERT INTO book_tags(book_id, tag_id) VALUES ({0}, 1), ({0}, 2);"
      "INSERT INTO book_languages(book_id, code, position) VALUES ({0}, 'en', 0);"
      "INSERT INTO identifiers(book_id, type, value) VALUES ({0}, 'isbn', '978');"
      "INSERT INTO reading_state(book_id, status, progress, origin, updated_at) VALUES ({0}, 'reading', 0.5, 'here', "
      "'t'), ({2}, 'unread', NULL, 'device', 't');"
      "INSERT INTO provenance(book_id, field, source, source_id, at) VALUES ({0}, 'title', 'addon', 'ext.a', 't1'),"
      " ({0}, 'cover', 'file', NULL, NULL);"
      "INSERT INTO collections(id, uid, name, kind, created_at) VALUES (1, 'c-uid', 'Shelf', 'manual', 't');"
      "INSERT INTO collection_books(collection_id, book_id, position) VALUES (1, {0}, 0), (1, {1}, 1), (1, {2}, 2);"
      "INSERT INTO author_names(author_id, name, name_key, language) VALUES (1, 'Zoe', 'zoe', NULL), (1, 'Anna', "
      "'anna', 'ru'), (1, 'Mia', 'mia', 'de');",
      f.b7, f.b3, f.b5));
  const std::int64_t file = fx.add_file(f.b7, "A/seven.cbz", "cbz");
  fx.add_file(f.b7, "A/seven-copy.epub");
  fx.exec(fmt::format(
      "UPDATE files SET missing = 1 WHERE id = {0};"
      "INSERT INTO file_positions(file_id, locator, fraction, updated_at) VALUES ({0}, 'loc', NULL, 't');"
      "INSERT INTO bookmarks(file_id, locator, fraction, excerpt, created_at) VALUES ({0}, 'b2', 0.5, 'x', 't'),"
      " ({0}, 'b1', NULL, '', 't');",
      file));
  return f;
}

TEST(ArchiveSave, RoundTripThroughTheFile) {
  LibraryFixture fx;
  ASSERT_TRUE(fx.ok());
  fill(fx);
  fx.library().archive_needs_writing = true;
  auto saved = metadata_archive_save(fx.library());
  ASSERT_TRUE(saved) << saved.error().display();
  EXPECT_FALSE(fx.library().archive_needs_writing);
  EXPECT_FALSE(temp_left(fx.library()));
  auto read = archive::metadata_archive_read(archive_path(fx.library()));
  ASSERT_TRUE(read) << read.error().message;
  auto gathered = metadata_archive_gather(fx.library());
  ASSERT_TRUE(gathered);
  read->exported_at = gathered->exported_at;
  EXPECT_EQ(*read, *gathered);

  const archive::Export& e = *read;
  EXPECT_EQ(e.app_version, "1.0.0");
  ASSERT_EQ(e.books.size(), 3u);
  EXPECT_EQ(e.books[0].meta.title, "Three");
  EXPECT_EQ(e.books[0].trashed_at, "2024-02-02T00:00:00.000Z");
  const archive::ExportBook& seven = e.books[2];
  EXPECT_EQ(seven.meta.rating, 10);
  EXPECT_TRUE(seven.meta.favourite);
  EXPECT_EQ(seven.meta.kind, archive::BookKind::comic);
  EXPECT_EQ(seven.comic_pages, 24);
  EXPECT_EQ(seven.comic_rtl, true);
  ASSERT_EQ(seven.meta.authors.size(), 2u);
  EXPECT_EQ(seven.meta.authors[0].name, "Ann");
  EXPECT_EQ(seven.meta.authors[1].role, archive::ContributorRole::translator);
  EXPECT_EQ(seven.meta.tags, (std::vector<std::string>{"alpha", "Zed"}));
  EXPECT_EQ(seven.meta.series.at(0).index, 2.0);
  EXPECT_EQ(seven.meta.original, (archive::Original{"Orig", "de"}));
  ASSERT_TRUE(seven.reading);
  EXPECT_FALSE(seven.reading->origin);  // "here" is not carried
  EXPECT_EQ(e.books[1].reading->origin, "device");
  EXPECT_EQ(seven.provenance, (std::map<std::string, std::string>{{"cover", "file"}, {"title", "addon"}}));
  EXPECT_EQ(seven.provenance_addon.at("title").id, "ext.a");
  EXPECT_TRUE(seven.provenance_at.empty());
  ASSERT_EQ(seven.files.size(), 2u);  // the missing file is archived too
  EXPECT_EQ(seven.files[0].position, (archive::ExportPosition{"loc", std::nullopt}));
  ASSERT_EQ(seven.files[0].bookmarks.size(), 2u);
  EXPECT_EQ(seven.files[0].bookmarks[0].locator, "b1");  // NULL fraction first, as 0
  EXPECT_EQ(seven.files[0].bookmarks[0].fraction, 0.0);
  ASSERT_EQ(e.collections.size(), 1u);
  EXPECT_EQ(e.collections[0].books, (std::vector<std::string>{e.books[0].uid, e.books[1].uid, e.books[2].uid}));
  ASSERT_EQ(e.authors.size(), 1u);
  ASSERT_EQ(e.authors[0].also.size(), 3u);
  EXPECT_EQ(e.authors[0].also[0].name, "Anna");
  EXPECT_EQ(e.authors[0].also[2].name, "Zoe");
}

TEST(ArchiveSave, ReadOnlyRefusedAndFlagKept) {
  LibraryFixture fx;
  ASSERT_TRUE(fx.ok());
  fx.library().archive_needs_writing = true;
  library_set_read_only(fx.library(), "test");
  auto saved = metadata_archive_save(fx.library());
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().code(), "library.read_only");
  EXPECT_TRUE(fx.library().archive_needs_writing);
  EXPECT_EQ(fx.library().archive_generation, 0u);
}

TEST(ArchiveSave, OlderSnapshotNeverReplacesANewerOne) {
  LibraryFixture fx;
  ASSERT_TRUE(fx.ok());
  auto a = metadata_archive_snapshot(fx.library());
  fx.add_book("Later");
  auto b = metadata_archive_snapshot(fx.library());
  ASSERT_TRUE(a && b);
  auto wrote_b = metadata_archive_write(*b);
  ASSERT_TRUE(wrote_b);
  EXPECT_TRUE(*wrote_b);
  auto wrote_a = metadata_archive_write(*a);
  ASSERT_TRUE(wrote_a);
  EXPECT_FALSE(*wrote_a);
  auto read = archive::metadata_archive_read(archive_path(fx.library()));
  ASSERT_TRUE(read);
  EXPECT_EQ(read->books.size(), 1u);
  // A change after the snapshot leaves the flag for the next pass.
  auto c = metadata_archive_snapshot(fx.library());
  ASSERT_TRUE(c);
  fx.library().archive_needs_writing = true;
  ASSERT_TRUE(metadata_archive_write(*c));
  EXPECT_TRUE(fx.library().archive_needs_writing);
}

TEST(ArchiveSave, FailedWriteKeepsOldArchiveAndMarksDirty) {
  LibraryFixture fx;
  ASSERT_TRUE(fx.ok());
  ASSERT_TRUE(metadata_archive_save(fx.library()));
  const std::string before = testing::read_text(archive_path(fx.library()));
  fx.add_book("New");
  archive::set_write_fault_for_tests(ENOSPC);
  auto saved = metadata_archive_save(fx.library());
  archive::set_write_fault_for_tests(0);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().code(), "library.disk_full");
  EXPECT_TRUE(fx.library().archive_needs_writing);
  EXPECT_EQ(testing::read_text(archive_path(fx.library())), before);
  EXPECT_FALSE(temp_left(fx.library()));
}

TEST(ArchiveGather, MissingLibraryUidIsInternal) {
  LibraryFixture fx;
  ASSERT_TRUE(fx.ok());
  fx.exec("DELETE FROM meta WHERE key = 'library_uid'");
  auto gathered = metadata_archive_gather(fx.library());
  ASSERT_FALSE(gathered);
  EXPECT_EQ(gathered.error().code(), "library.internal");
}

TEST(ArchiveGather, WrongColumnTypeIsInternal) {
  LibraryFixture fx;
  ASSERT_TRUE(fx.ok());
  const std::int64_t book = fx.add_book("B");
  fx.exec(fmt::format("UPDATE books SET added_at = x'00' WHERE id = {}", book));
  auto gathered = metadata_archive_gather(fx.library());
  ASSERT_FALSE(gathered);
  EXPECT_EQ(gathered.error().code(), "library.internal");
}

TEST(ArchiveGather, FirstSchemaStepGathers) {
  testing::TestFolder folder;
  auto db = sql::Database::open((folder.path() / "old.sqlite").string());
  ASSERT_TRUE(db);
  testing::register_key_functions(db->get());
  ASSERT_TRUE(run_migration_steps(*db, 0, 1));
  ASSERT_TRUE(db->exec(
      "INSERT INTO meta(key, value) VALUES ('library_uid', 'old-uid');"
      "INSERT INTO books(id, uid, title, rating, added_at, modified_at) VALUES (1, 'u1', 'Old', 7, 't', 't');"
      "INSERT INTO reading_state(book_id, status, progress, last_opened_at, updated_at) VALUES (1, 'finished', 1, "
      "'t2', 't');"
      "INSERT INTO provenance(book_id, field, source) VALUES (1, 'title', 'user');"
      "INSERT INTO collections(id, uid, name, created_at) VALUES (1, 'c', 'C', 't');"));
  Library library(folder.path(), "9.9", std::move(*db));
  auto gathered = metadata_archive_gather(library);
  ASSERT_TRUE(gathered) << gathered.error().display();
  ASSERT_EQ(gathered->books.size(), 1u);
  const archive::ExportBook& b = gathered->books[0];
  EXPECT_FALSE(b.meta.rating);  // the first schema's 0-10 column is never read
  EXPECT_EQ(b.meta.kind, archive::BookKind::book);
  EXPECT_FALSE(b.cover || b.sort_pos || b.comic_rtl || b.comic_pages || b.meta.original);
  ASSERT_TRUE(b.reading);
  EXPECT_EQ(b.reading->status, archive::ReadingStatus::finished);
  EXPECT_EQ(b.reading->last_opened_at, "t2");
  EXPECT_FALSE(b.reading->started_at);
  EXPECT_EQ(b.provenance.at("title"), "user");
  ASSERT_EQ(gathered->collections.size(), 1u);
  EXPECT_FALSE(gathered->collections[0].cloth);
  EXPECT_TRUE(gathered->authors.empty());
  EXPECT_EQ(gathered->app_version, "9.9");
}

}  // namespace
}  // namespace tarno::upkeep
