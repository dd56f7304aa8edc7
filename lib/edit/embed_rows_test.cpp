#include "edit/embed_rows.h"

#include <string>

#include <gtest/gtest.h>

#include "store/fsutil.h"

#include "records/book_meta.h"
#include "records/book_record_test_support.h"

namespace tarno::edit {
using namespace ::tarno::book;
using namespace ::tarno::store;
using namespace ::tarno::records;
using namespace ::tarno::opening;
}  // namespace tarno::edit

namespace tarno::edit {
namespace {

using testing::LibraryFixture;

constexpr const char* kDigest = "0000000000000000000000000000000000000000000000000000000000000000";

TEST(FileRowInsert, FreshRowGetsUidAndCurrentTime) {
  LibraryFixture fx;
  ASSERT_TRUE(fx.ok());
  const std::int64_t book = fx.add_book("A");
  auto id = file_row_insert(fx.db(), book, NewFile{"epub", "A/a.epub", kDigest, 5, 7, std::nullopt});
  ASSERT_TRUE(id.has_value()) << id.error().display();
  auto uid = fx.text(fmt::format("SELECT uid FROM files WHERE id = {}", *id));
  ASSERT_TRUE(uid.has_value());
  EXPECT_EQ(uid->size(), 32u);
  EXPECT_EQ(uid->find_first_not_of("0123456789abcdef"), std::string::npos);
  auto added = fx.text(fmt::format("SELECT added_at FROM files WHERE id = {}", *id));
  ASSERT_TRUE(added.has_value());
  EXPECT_EQ(added->size(), 24u);
  EXPECT_EQ(fx.scalar(fmt::format("SELECT missing + drm + has_cover FROM files WHERE id = {}", *id)), 0);
}

TEST(FileRowInsert, KeepsGivenUidAndTime) {
  LibraryFixture fx;
  ASSERT_TRUE(fx.ok());
  const std::int64_t book = fx.add_book("A");
  NewFile file{"epub", "A/a.epub", kDigest, 5, 7, "/from/here.epub"};
  file.uid = "0123456789abcdef0123456789abcdef";
  file.added_at = "2020-02-03T04:05:06.007Z";
  auto id = file_row_insert(fx.db(), book, file);
  ASSERT_TRUE(id.has_value()) << id.error().display();
  EXPECT_EQ(fx.text(fmt::format("SELECT uid FROM files WHERE id = {}", *id)), *file.uid);
  EXPECT_EQ(fx.text(fmt::format("SELECT added_at FROM files WHERE id = {}", *id)), *file.added_at);
  EXPECT_EQ(fx.text(fmt::format("SELECT origin_path FROM files WHERE id = {}", *id)), "/from/here.epub");
}

TEST(FileRowInsert, KeysAndRefusals) {
  // Keys folded as on a case-insensitive volume, where these two names are one file.
  store::volume_folds_case_for_tests(true);
  struct Restore {
    ~Restore() { store::volume_folds_case_for_tests(std::nullopt); }
  } restore;
  LibraryFixture fx;
  ASSERT_TRUE(fx.ok());
  const std::int64_t book = fx.add_book("A");
  auto id = file_row_insert(fx.db(), book, NewFile{"kepub", "A/Some Book.KePub.EPUB", kDigest, 5, 7, std::nullopt});
  ASSERT_TRUE(id.has_value()) << id.error().display();
  EXPECT_EQ(fx.text(fmt::format("SELECT stem_key FROM files WHERE id = {}", *id)), "a/some book");
  EXPECT_EQ(fx.text(fmt::format("SELECT path_key FROM files WHERE id = {}", *id)), "a/some book.kepub.epub");

  auto same_key = file_row_insert(fx.db(), book, NewFile{"kepub", "a/some book.kepub.epub", kDigest, 5, 7, {}});
  ASSERT_FALSE(same_key.has_value());
  EXPECT_EQ(same_key.error().code(), "library.internal");

  auto unknown_book = file_row_insert(fx.db(), book + 100, NewFile{"epub", "B/b.epub", kDigest, 5, 7, {}});
  EXPECT_FALSE(unknown_book.has_value());
  auto escaping = file_row_insert(fx.db(), book, NewFile{"epub", "../outside.epub", kDigest, 5, 7, {}});
  ASSERT_FALSE(escaping.has_value());
  EXPECT_EQ(escaping.error().code(), "library.invalid");
  EXPECT_EQ(fx.scalar("SELECT count(*) FROM files"), 1);
}

class EmbedCandidatesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fx.ok());
    book1 = fx.add_book("One");
    epub = fx.add_file(book1, "One/one.epub", "EPUB");
    pdf = fx.add_file(book1, "One/one.pdf", "pdf");
    fb2zip = fx.add_file(book1, "One/one.fb2.zip", "Fb2.Zip");
    book2 = fx.add_book("Two");
    both = fx.add_file(book2, "Two/two.epub", "epub");
    drm = fx.add_file(book2, "Two/two.kepub", "kepub");
    cbz = fx.add_file(book2, "Two/two.cbz", "cbz");
    fx.exec(fmt::format("UPDATE files SET missing = 1, drm = 1 WHERE id = {}", both));
    fx.exec(fmt::format("UPDATE files SET drm = 1 WHERE id = {}", drm));
    trashed = fx.add_book("Gone");
    fx.add_file(trashed, "Gone/gone.epub", "epub");
    fx.exec(fmt::format("UPDATE books SET trashed_at = '2024-01-01T00:00:00.000Z' WHERE id = {}", trashed));
    empty = fx.add_book("No files");
  }

  LibraryFixture fx;
  std::int64_t book1 = 0, book2 = 0, trashed = 0, empty = 0;
  std::int64_t epub = 0, pdf = 0, fb2zip = 0, both = 0, drm = 0, cbz = 0;
};

TEST_F(EmbedCandidatesTest, CountsEachFileOnce) {
  using Files = std::vector<std::pair<std::int64_t, std::int64_t>>;
  struct Case {
    const char* name;
    std::vector<std::int64_t> books;
    bool only_one = false;
    std::int64_t file = 0;
    std::uint64_t total, writable, drm, unsupported, missing;
    Files files;
  };
  const std::vector<Case> cases = {
      {"whole selection, repeats once",
       {book1, book2, book1, trashed, empty, 999},
       false,
       0,
       6,
       3,
       1,
       1,
       1,
       Files{{book1, epub}, {book1, fb2zip}, {book2, cbz}}},
      {"only trashed and unknown books", {trashed, 999}, false, 0, 0, 0, 0, 0, 0, {}},
      {"one file", {book1, book2}, true, cbz, 1, 1, 0, 0, 0, Files{{book2, cbz}}},
      {"one file of a book outside the selection", {book1}, true, cbz, 0, 0, 0, 0, 0, {}},
      {"missing and protected counts as missing", {book2}, true, both, 1, 0, 0, 0, 1, {}},
      {"empty selection", {}, false, 0, 0, 0, 0, 0, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = embed_candidates_read(fx.db(), c.books, c.only_one, c.file);
    ASSERT_TRUE(got.has_value()) << got.error().display();
    EXPECT_EQ(got->total, c.total);
    EXPECT_EQ(got->writable, c.writable);
    EXPECT_EQ(got->drm, c.drm);
    EXPECT_EQ(got->unsupported, c.unsupported);
    EXPECT_EQ(got->missing, c.missing);
    EXPECT_EQ(got->files, c.files);
    EXPECT_EQ(got->total, got->writable + got->drm + got->unsupported + got->missing);
  }
}

TEST(FormatMetaWritable, Words) {
  for (const char* word : {"epub", "EPUB", "KePub", "fb2", "fbz", "FB2.ZIP", "cbz"}) {
    EXPECT_TRUE(format_meta_writable(word)) << word;
  }
  for (const char* word : {"pdf", "mobi", "azw3", "", "epub ", "fb2zip", "cbr"}) {
    EXPECT_FALSE(format_meta_writable(word)) << word;
  }
}

}  // namespace
}  // namespace tarno::edit
