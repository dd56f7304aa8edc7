#include "edit/embed_after.h"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "records/book_record_test_support.h"
#include "edit/cover_test_images.h"
#include "store/test_folder.h"
#include "meta/cover_store.h"

namespace tarno::edit {
using namespace ::tarno::store;
using namespace ::tarno::records;
using namespace ::tarno::opening;
}  // namespace tarno::edit

namespace tarno::edit {
namespace {

using testing::LibraryFixture;
using testing::TestFolder;
using testing::write_text;

const std::string kKey = "ab" + std::string(62, '1');
// Real pictures: a stored cover is handed on only when it decodes.
const std::string kJpeg =
    meta::cover_thumbnail_jpeg(meta::DecodedImage{2, 2, std::vector<std::uint8_t>(16, 90)}).value();
const std::string kPng = testing::kPng1x1;
const std::string kGif = "GIF89a gif body";

std::filesystem::path cover_path(const std::filesystem::path& root, std::string_view ext) {
  return root / ".tarnobooks" / "covers" / kKey.substr(0, 2) / (kKey + "." + std::string(ext));
}

TEST(CoverBytesForEmbed, TypeFromContentAndSizeLimit) {
  struct Case {
    const char* name;
    const char* ext;
    std::string content;
    std::optional<std::string> media_type;  // none: no cover
  };
  std::string exact(kEmbedCoverMaxBytes, '\0');
  exact.replace(0, kJpeg.size(), kJpeg);
  std::string over = exact + "x";
  const std::vector<Case> cases = {
      {"png name, jpeg content", "png", kJpeg, "image/jpeg"},
      {"png", "png", kPng, "image/png"},
      {"gif refused", "jpg", kGif, std::nullopt},
      {"empty file", "jpg", "", std::nullopt},
      {"exactly the limit", "jpg", exact, "image/jpeg"},
      {"one byte over", "jpg", over, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestFolder folder;
    write_text(cover_path(folder.path(), c.ext), c.content);
    auto got = cover_bytes_for_embed(folder.path(), kKey);
    ASSERT_EQ(got.has_value(), c.media_type.has_value());
    if (!got) continue;
    EXPECT_EQ(got->media_type, *c.media_type);
    EXPECT_EQ(got->bytes, c.content);
  }
}

TEST(CoverBytesForEmbed, NoFileOrBadKey) {
  TestFolder folder;
  write_text(cover_path(folder.path(), "jpg"), kJpeg);
  EXPECT_FALSE(cover_bytes_for_embed(folder.path(), "AB" + std::string(62, '1')).has_value());
  EXPECT_FALSE(cover_bytes_for_embed(folder.path(), "../../x").has_value());
  EXPECT_FALSE(cover_bytes_for_embed(folder.path(), std::string(64, 'c')).has_value());
  std::filesystem::create_directories(cover_path(folder.path(), "png").parent_path());
  std::filesystem::remove(cover_path(folder.path(), "jpg"));
  std::filesystem::create_directory(cover_path(folder.path(), "jpg"));
  EXPECT_FALSE(cover_bytes_for_embed(folder.path(), kKey).has_value());
}

TEST(Sha256Hex, KnownDigests) {
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

class FileRecordersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fx.ok());
    book = fx.add_book("One");
    file = fx.add_file(book, "One/one.epub");
    other_file = fx.add_file(book, "One/one.fb2", "fb2");
    other_book = fx.add_book("Two");
    foreign_file = fx.add_file(other_book, "Two/two.epub");
    fx.exec(fmt::format("UPDATE files SET changed_size = 3, changed_mtime_ms = 4, has_cover = 1 WHERE id = {}", file));
    fx.library().archive_needs_writing = false;
  }

  std::string row(std::int64_t id) {
    return *fx.text(fmt::format(
        "SELECT json_array(sha256, size, mtime_ms, changed_size, changed_mtime_ms, missing, has_cover, drm, path) "
        "FROM files WHERE id = {}",
        id));
  }
  std::int64_t revision(std::int64_t id) {
    return fx.scalar(fmt::format("SELECT revision FROM books WHERE id = {}", id));
  }

  LibraryFixture fx;
  std::int64_t book = 0, file = 0, other_file = 0, other_book = 0, foreign_file = 0;
  const std::string old_sha = std::string(64, 'a');
  const std::string new_sha = std::string(64, 'b');
};

TEST_F(FileRecordersTest, HashUpdateRecordsFactsAndStampsBook) {
  const std::string other_before = row(other_file);
  const std::string foreign_before = row(foreign_file);
  const std::int64_t rev = revision(book);
  auto got =
      file_hash_update(fx.library(), file, book, old_sha, "One/one.epub", FileWriteFacts{new_sha, 99, 12345, false});
  ASSERT_TRUE(got.has_value()) << got.error().display();
  ASSERT_TRUE(got->has_value());
  EXPECT_EQ(**got, rev + 1);
  EXPECT_EQ(revision(book), rev + 1);
  // has_cover stays 1 although this write put no cover in.
  EXPECT_EQ(row(file), fmt::format("[\"{}\",99,12345,null,null,0,1,0,\"One/one.epub\"]", new_sha));
  EXPECT_EQ(row(other_file), other_before);
  EXPECT_EQ(row(foreign_file), foreign_before);
  EXPECT_NE(fx.text(fmt::format("SELECT modified_at FROM books WHERE id = {}", book)), "2024-01-01T00:00:00.000Z");
  EXPECT_TRUE(fx.library().archive_needs_writing);
  EXPECT_NE(sqlite3_get_autocommit(fx.db().get()), 0);
}

TEST_F(FileRecordersTest, HashUpdateSetsCoverFlag) {
  auto got =
      file_hash_update(fx.library(), other_file, book, old_sha, "One/one.fb2", FileWriteFacts{new_sha, 5, 6, true});
  ASSERT_TRUE(got.has_value() && got->has_value());
  EXPECT_EQ(fx.scalar(fmt::format("SELECT has_cover FROM files WHERE id = {}", other_file)), 1);
}

TEST_F(FileRecordersTest, HashUpdateOfAChangedRowStoresNothing) {
  struct Case {
    const char* name;
    std::int64_t file_id, book_id;
    std::string sha, path;
  };
  const std::vector<Case> cases = {
      {"renamed meanwhile", file, book, old_sha, "One/renamed.epub"},
      {"rewritten meanwhile", file, book, std::string(64, 'c'), "One/one.epub"},
      {"file of another book", foreign_file, book, old_sha, "Two/two.epub"},
      {"no such file", 9999, book, old_sha, "One/one.epub"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string before = row(file);
    const std::int64_t rev = revision(book);
    auto got = file_hash_update(fx.library(), c.file_id, c.book_id, c.sha, c.path, FileWriteFacts{new_sha, 1, 2, true});
    ASSERT_TRUE(got.has_value()) << got.error().display();
    EXPECT_FALSE(got->has_value());
    EXPECT_EQ(row(file), before);
    EXPECT_EQ(revision(book), rev);
    EXPECT_FALSE(fx.library().archive_needs_writing);
    EXPECT_NE(sqlite3_get_autocommit(fx.db().get()), 0);
  }
}

TEST_F(FileRecordersTest, DrmMark) {
  const std::int64_t rev = revision(book);
  auto wrong_book = file_drm_mark(fx.library(), foreign_file, book);
  ASSERT_TRUE(wrong_book.has_value());
  EXPECT_FALSE(wrong_book->has_value());
  EXPECT_EQ(fx.scalar(fmt::format("SELECT drm FROM files WHERE id = {}", foreign_file)), 0);
  EXPECT_EQ(revision(book), rev);

  auto marked = file_drm_mark(fx.library(), file, book);
  ASSERT_TRUE(marked.has_value() && marked->has_value());
  EXPECT_EQ(**marked, rev + 1);
  EXPECT_EQ(fx.scalar(fmt::format("SELECT drm FROM files WHERE id = {}", file)), 1);
  EXPECT_FALSE(fx.library().archive_needs_writing);
}

TEST_F(FileRecordersTest, ReadOnlyLibraryIsRefusedBeforeAnyTransaction) {
  const std::string before = row(file);
  library_set_read_only(fx.library(), "test");
  auto hashed =
      file_hash_update(fx.library(), file, book, old_sha, "One/one.epub", FileWriteFacts{new_sha, 1, 2, false});
  ASSERT_FALSE(hashed.has_value());
  EXPECT_EQ(hashed.error().code(), "library.read_only");
  auto marked = file_drm_mark(fx.library(), file, book);
  ASSERT_FALSE(marked.has_value());
  EXPECT_EQ(marked.error().code(), "library.read_only");
  EXPECT_EQ(row(file), before);
  EXPECT_NE(sqlite3_get_autocommit(fx.db().get()), 0);
}

}  // namespace
}  // namespace tarno::edit
