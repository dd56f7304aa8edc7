#include "reading/importer_apply.h"

#include <gtest/gtest.h>

#include <functional>

#include "records/book_record_test_support.h"
#include "undo/undo_redo.h"

namespace tarno::reading {
namespace {

namespace rs = records::reading_status;
using testing::LibraryFixture;

const base::SystemTime kImportNow = base::SystemTime(std::chrono::milliseconds(1717243200000));  // 2024-06-01T12:00Z

class ImporterApply : public ::testing::Test {
 protected:
  LibraryFixture lib;
  std::int64_t novel = lib.add_book("Novel");
  std::int64_t comic = lib.add_book("Comic");
  void SetUp() override { lib.exec(fmt::format("UPDATE books SET kind = 'comic' WHERE id = {}", comic)); }

  ImportPlan plan(std::map<std::int64_t, ImportRow> rows) {
    ImportPlan p;
    for (const auto& [id, row] : rows) p.book_ids.push_back(id);
    p.rows = std::move(rows);
    p.take_ratings = true;
    p.take_favourites = true;
    p.origin = {records::ReadingOriginKind::service, "goodreads", "Goodreads"};
    p.now = kImportNow;
    return p;
  }
  std::int64_t revision(std::int64_t id) {
    return lib.scalar(fmt::format("SELECT revision FROM books WHERE id = {}", id));
  }
  std::int64_t count(std::string_view sql) { return lib.scalar(sql); }
};

TEST_F(ImporterApply, CollectionsByKindAndFoldedName) {
  lib.exec(
      "INSERT INTO collections(id, uid, name, kind, book_kind, created_at) VALUES (4, 'u4', 'to read', 'manual', "
      "'book', 'T')");
  lib.exec(fmt::format("INSERT INTO collection_books(collection_id, book_id) VALUES (4, {})", novel));
  ImportRow book_row;
  book_row.collections = {"To Read", "Shelf", std::string(501, 'x'), "  "};
  ImportRow comic_row;
  comic_row.collections = {"To Read", "shelf"};
  auto done = importer_records_apply(lib.library(), plan({{novel, book_row}, {comic, comic_row}}));
  ASSERT_TRUE(done.has_value()) << done.error().display();
  EXPECT_EQ(count("SELECT count(*) FROM collection_books WHERE collection_id = 4"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM collections"), 4);
  EXPECT_EQ(count("SELECT count(*) FROM collections WHERE name = 'Shelf' AND book_kind = 'book' AND kind = 'manual'"),
            1);
  EXPECT_EQ(count("SELECT count(*) FROM collections WHERE name = 'To Read' AND book_kind = 'comic'"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM collections WHERE lower(name) = 'shelf'"), 2);
  EXPECT_EQ(count(fmt::format("SELECT count(*) FROM collection_books WHERE book_id = {}", comic)), 2);
  ASSERT_TRUE(done->command);
  EXPECT_EQ(lib.library().undo().undo.back().action, records::UndoAction::book_info);
  // Undo takes the new collections and the memberships away again.
  auto undone = undo::library_undo(lib.library(), std::nullopt);
  ASSERT_TRUE(undone.has_value()) << undone.error().display();
  EXPECT_EQ(count("SELECT count(*) FROM collections"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM collection_books"), 1);
}

TEST_F(ImporterApply, CollectionsWithoutBookKindColumn) {
  lib.exec("DROP INDEX collections_book_kind");
  lib.exec("ALTER TABLE collections DROP COLUMN book_kind");
  lib.exec("INSERT INTO collections(id, uid, name, kind, created_at) VALUES (4, 'u4', 'Shelf', 'manual', 'T')");
  ImportRow row;
  row.collections = {"shelf", "Other"};
  auto done = importer_records_apply(lib.library(), plan({{novel, row}}));
  ASSERT_TRUE(done.has_value()) << done.error().display();
  EXPECT_EQ(count("SELECT count(*) FROM collections"), 2);
  EXPECT_EQ(count(fmt::format("SELECT count(*) FROM collection_books WHERE book_id = {}", novel)), 2);
}

TEST_F(ImporterApply, MetadataAndSwitches) {
  ImportRow row;
  row.tags = {"Loved"};
  row.identifiers = {{"isbn", "9780000000002"}};
  row.favourite = true;
  row.rating = 8;
  ImportPlan p = plan({{novel, row}});
  p.take_ratings = false;
  auto done = importer_records_apply(lib.library(), p);
  ASSERT_TRUE(done.has_value()) << done.error().display();
  ASSERT_EQ(done->changed.size(), 1u);
  EXPECT_EQ(done->changed[0].revision, revision(novel));
  auto meta = records::read_book_meta(lib.db(), novel).value();
  EXPECT_EQ(meta.tags, std::vector<std::string>{"Loved"});
  EXPECT_TRUE(meta.favourite);
  EXPECT_FALSE(meta.rating.value_or(0) > 0);
  ASSERT_EQ(meta.identifiers.size(), 1u);
  EXPECT_EQ(count(fmt::format("SELECT count(*) FROM provenance WHERE book_id = {} AND field = 'tags'", novel)), 1);
  // The same row again changes nothing: no revision, no entry.
  const std::int64_t before = revision(novel);
  const std::size_t entries = lib.library().undo().undo.size();
  auto again = importer_records_apply(lib.library(), p);
  ASSERT_TRUE(again.has_value());
  EXPECT_FALSE(again->command);
  EXPECT_TRUE(again->changed.empty());
  EXPECT_EQ(revision(novel), before);
  EXPECT_EQ(lib.library().undo().undo.size(), entries);
}

TEST_F(ImporterApply, ReadingForwardAndBackOnlyWhereAccepted) {
  lib.exec(
      fmt::format("INSERT INTO reading_state(book_id, status, progress, read_at, finished_at, updated_at) "
                  "VALUES ({}, 'finished', 1, '2024-05-01T08:00:00.000Z', '2024-05-01T08:00:00.000Z', 'U')",
                  novel));
  ImportRow back;
  back.reading =
      OutsideReading{0, rs::reading, 0.3, std::string("2024-05-20T10:00:00.000Z"), std::nullopt, std::nullopt};
  ImportRow forward;
  forward.reading =
      OutsideReading{0, rs::reading, 0.5, std::string("2024-05-20T10:00:00.000Z"), std::nullopt, std::nullopt};
  auto skipped = importer_records_apply(lib.library(), plan({{novel, back}, {comic, forward}}));
  ASSERT_TRUE(skipped.has_value()) << skipped.error().display();
  EXPECT_EQ(lib.text(fmt::format("SELECT status FROM reading_state WHERE book_id = {}", novel)), "finished");
  EXPECT_EQ(lib.text(fmt::format("SELECT origin_id FROM reading_state WHERE book_id = {}", comic)), "goodreads");
  EXPECT_EQ(count(fmt::format("SELECT count(*) FROM reading_activity WHERE book_id = {}", comic)), 1);
  ImportPlan accepted = plan({{novel, back}});
  accepted.back_books = {novel};
  auto taken = importer_records_apply(lib.library(), accepted);
  ASSERT_TRUE(taken.has_value());
  EXPECT_EQ(lib.text(fmt::format("SELECT status FROM reading_state WHERE book_id = {}", novel)), "reading");
  EXPECT_EQ(count(fmt::format("SELECT count(*) FROM reading_activity WHERE book_id = {}", novel)), 0);
}

TEST_F(ImporterApply, RefusalsWriteNothing) {
  ImportRow bad;
  bad.rating = 11;
  ImportRow good;
  good.tags = {"T"};
  good.collections = {"New"};
  struct Case {
    const char* name;
    std::function<ImportPlan()> make;
    std::function<void()> prepare;
    const char* error;
  };
  const std::vector<Case> cases = {
      {"rating out of range",
       [&] {
         return plan({{novel, good}, {comic, bad}});
       },
       [] {}, "library.invalid: rating out of range"},
      {"too many books",
       [&] {
         ImportPlan p = plan({{novel, good}});
         for (std::int64_t i = 1; i <= 100'001; ++i) p.book_ids.push_back(i + 1000);
         return p;
       },
       [] {}, "library.invalid: too many books"},
      {"read-only library",
       [&] {
         return plan({{novel, good}});
       },
       [&] { lib.library().read_only = store::ReadOnlyState::requested; }, "library.read_only"},
  };
  const std::int64_t start = revision(novel);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.prepare();
    auto r = importer_records_apply(lib.library(), c.make());
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().display(), c.error);
    EXPECT_EQ(count("SELECT count(*) FROM collections"), 0);
    EXPECT_EQ(count("SELECT count(*) FROM book_tags"), 0);
    EXPECT_EQ(revision(novel), start);
    EXPECT_TRUE(lib.library().undo().undo.empty());
  }
}

}  // namespace
}  // namespace tarno::reading
