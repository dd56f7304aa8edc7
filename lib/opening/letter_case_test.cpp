// Letter case where file keys and paths meet: keys fold case only on a
// volume that folds it, files colliding on a key are both kept, a library
// found on a volume of the other kind is re-keyed, and a case-only change of
// a file's name keeps that name. Both kinds of volume are stood in by the
// probe's test override; a case-insensitive look-up of one file under two
// names is stood in by a hard link.
#include <unistd.h>

#include <gtest/gtest.h>

#include "import/rebuild.h"
#include "opening/rename_journal.h"
#include "opening/store_open.h"
#include "records/book_insert.h"
#include "records/book_meta.h"
#include "records/book_paths.h"
#include "store/fsutil.h"
#include "store/library_settings.h"
#include "store/test_folder.h"

namespace tarno::opening {
using namespace ::tarno::book;
using namespace ::tarno::store;
using namespace ::tarno::records;
}  // namespace tarno::opening

namespace tarno::opening {
namespace {

namespace fs = std::filesystem;
using testing::TestFolder;
using testing::write_text;

// Sets the volume kind for one test and restores the real probe after it.
class VolumeKind {
 public:
  explicit VolumeKind(std::optional<bool> folds) { volume_folds_case_for_tests(folds); }
  ~VolumeKind() { volume_folds_case_for_tests(std::nullopt); }
  VolumeKind(const VolumeKind&) = delete;
  VolumeKind& operator=(const VolumeKind&) = delete;
};

std::unique_ptr<Library> open_at(const fs::path& root) {
  auto lib =
      library_create_at(root, {"2.4.0", LibraryOpenOptions::Mode::normal}, LibraryNames{"Unknown", "Untitled"}, true);
  EXPECT_TRUE(lib) << lib.error().display();
  return lib ? std::move(*lib) : nullptr;
}

std::string column_joined(sql::Database& db, const std::string& query) {
  auto st = db.prepare(query);
  if (!st) return "error: " + st.error().message;
  std::string out;
  while (st->step().value_or(false)) out += (out.empty() ? "" : "|") + st->column_text(0);
  return out;
}

std::int64_t book_with_file(sql::Database& db, const std::string& title, const std::string& path) {
  BookMeta meta;
  meta.title = title;
  meta.people.push_back({"Leo Tolstoy", "author", std::nullopt});
  const std::int64_t book = book_insert(db, meta, "file", {}, {}).value();
  auto file = file_row_insert(db, book, {"epub", path, std::string(64, 'b'), 2, 0, {}});
  EXPECT_TRUE(file) << file.error().display();
  return file.value_or(-1);
}

import::ScannedFile scanned(std::string path){
    return import::ScannedFile{{std::move(path), 1000}, std::string(64, 'a'), 10, std::nullopt};
}  // namespace

TEST(LetterCase, KeysFoldOnlyByTheRule) {
  struct Case {
    const char* name;
    std::string path;
    bool fold;
    std::string key;
  };
  const Case cases[] = {
      {"folded", "A/Book.epub", true, "a/book.epub"},
      {"exact", "A/Book.epub", false, "A/Book.epub"},
      {"exact but NFC", "A/Be\xCC\x81te.epub", false, "A/B\xC3\xA9te.epub"},
      {"folded and NFC", "A/BE\xCC\x81TE.epub", true, "a/b\xC3\xA9te.epub"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(path_key_of(c.path, c.fold), c.key);
    EXPECT_EQ(file_path_keys(c.path, c.fold).path_key, c.key);
  }
}

TEST(LetterCase, TheRealProbeSeesThisVolumeAndRecordsIt) {
  TestFolder dir;
  auto lib = open_at(dir / "lib");
  ASSERT_TRUE(lib);
  const bool folds = ::access((dir / "lib" / ".TARNOBOOKS").c_str(), F_OK) == 0;
  EXPECT_EQ(volume_folds_case(lib->root), folds);
  EXPECT_EQ(path_keys_fold(lib->writer()), folds);
  EXPECT_EQ(library_setting_read(lib->writer(), "path_keys_fold").value(), folds ? "1" : "0");
}

// Two files differing only in case (or in Unicode form) on a volume that
// keeps case rebuild into two rows; before, the unique key rolled the whole
// rebuild back. On a volume that folds case the two names are one file, so
// a list naming both is refused whole.
TEST(LetterCase, RebuildKeepsFilesCollidingOnAKey) {
  struct Case {
    const char* name;
    bool folds;
    std::vector<std::string> paths;
    std::string keys;  // empty: refused
  };
  const Case cases[] = {
      {"case-sensitive", false, {"A/Book.epub", "A/book.epub"}, "A/Book.epub|A/book.epub"},
      {"two Unicode forms",
       false,
       {"A/B\xC3\xA9te.epub", "A/Be\xCC\x81te.epub"},
       "A/B\xC3\xA9te.epub|/A/Be\xCC\x81te.epub"},
      {"case-insensitive: one file", true, {"A/Book.epub", "A/book.epub"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VolumeKind kind(c.folds);
    TestFolder dir;
    auto lib = open_at(dir / "lib");
    ASSERT_TRUE(lib);
    std::vector<import::ScannedFile> files;
    for (const std::string& p : c.paths) files.push_back(scanned(p));
    auto counts = import::library_rebuild(*lib, files);
    if (c.keys.empty()) {
      EXPECT_FALSE(counts);
      EXPECT_EQ(column_joined(lib->writer(), "SELECT count(*) FROM files"), "0");
      continue;
    }
    ASSERT_TRUE(counts) << counts.error().display();
    EXPECT_EQ(column_joined(lib->writer(), "SELECT path_key FROM files ORDER BY id"), c.keys);
    // The very same path twice is still refused, and the old catalogue stays.
    auto twice = import::library_rebuild(*lib, {scanned(c.paths[0]), scanned(c.paths[0])});
    EXPECT_FALSE(twice);
    EXPECT_EQ(column_joined(lib->writer(), "SELECT count(*) FROM files"), "2");
  }
}

TEST(LetterCase, AVolumeOfTheOtherKindRekeysAtOpen) {
  TestFolder dir;
  {
    VolumeKind kind(false);
    auto lib = open_at(dir / "lib");
    ASSERT_TRUE(lib);
    book_with_file(lib->writer(), "One", "A/Book.epub");
    book_with_file(lib->writer(), "Two", "A/book.epub");
    EXPECT_EQ(column_joined(lib->writer(), "SELECT path_key FROM files ORDER BY id"), "A/Book.epub|A/book.epub");
  }
  {
    VolumeKind kind(true);
    auto lib = open_at(dir / "lib");
    ASSERT_TRUE(lib);
    EXPECT_EQ(column_joined(lib->writer(), "SELECT path_key FROM files ORDER BY id"), "a/book.epub|/A/book.epub");
    EXPECT_EQ(column_joined(lib->writer(), "SELECT stem_key FROM files ORDER BY id"), "a/book|a/book");
    EXPECT_EQ(library_setting_read(lib->writer(), "path_keys_fold").value(), "1");
    // A new file taking a folded key elsewhere is refused a taken name.
    auto taken = choose_file_path(lib->writer(), lib->root, 99, std::nullopt, {"A"}, "BOOK", "epub");
    ASSERT_TRUE(taken);
    EXPECT_EQ(*taken, "A/BOOK (2).epub");
  }
  {
    VolumeKind kind(false);
    auto lib = open_at(dir / "lib");
    ASSERT_TRUE(lib);
    EXPECT_EQ(column_joined(lib->writer(), "SELECT path_key FROM files ORDER BY id"), "A/Book.epub|A/book.epub");
    EXPECT_EQ(library_setting_read(lib->writer(), "path_keys_fold").value(), "0");
  }
}

// A library from before the rule (no setting) had folded keys; on a
// case-sensitive volume it is re-keyed once.
TEST(LetterCase, KeysFromBeforeTheRuleAreRekeyed) {
  TestFolder dir;
  {
    VolumeKind kind(true);
    auto lib = open_at(dir / "lib");
    ASSERT_TRUE(lib);
    book_with_file(lib->writer(), "One", "A/Book.epub");
    ASSERT_TRUE(lib->writer().exec("DELETE FROM settings WHERE key = 'path_keys_fold'"));
  }
  VolumeKind kind(false);
  auto lib = open_at(dir / "lib");
  ASSERT_TRUE(lib);
  EXPECT_EQ(column_joined(lib->writer(), "SELECT path_key FROM files"), "A/Book.epub");
}

// On a case-insensitive volume the new name of a title whose case changed
// finds the file itself on disk: it keeps that name (not "War (2)") and the
// rename goes through.
TEST(LetterCase, ACaseOnlyRenameKeepsTheName) {
  VolumeKind kind(true);
  TestFolder dir;
  auto lib = open_at(dir / "lib");
  ASSERT_TRUE(lib);
  sql::Database& db = lib->writer();
  const std::int64_t file_id = book_with_file(db, "War", "in/war.epub");
  auto record = file_rows_select(db, "WHERE id = ?1", file_id);
  ASSERT_TRUE(record);
  auto target = file_target_path(db, lib->root, lib->fallback_names, record->front());
  ASSERT_TRUE(target) << target.error().display();
  // The file as it was placed under the old title, in lower case.
  std::string lower = *target;
  const std::size_t slash = lower.rfind('/');
  for (std::size_t i = slash + 1; i < lower.size(); ++i) lower[i] = static_cast<char>(std::tolower(lower[i]));
  ASSERT_NE(lower, *target);
  write_text(lib->root / lower, "war");
  ASSERT_TRUE(db.exec("UPDATE files SET path = '" + lower + "', path_key = '" + path_key_of(lower, true) +
                      "' WHERE id = " + std::to_string(file_id)));
  // The volume finds that file under the new name too.
  ASSERT_EQ(::link((lib->root / lower).c_str(), (lib->root / *target).c_str()), 0);

  record = file_rows_select(db, "WHERE id = ?1", file_id);
  auto again = file_target_path(db, lib->root, lib->fallback_names, record->front());
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *target);
  ASSERT_TRUE(set_keep_in_order(*lib, true));
  auto report = run_rename_jobs(*lib);
  ASSERT_TRUE(report) << report.error().display();
  EXPECT_EQ(report->moved, 1);
  EXPECT_EQ(column_joined(db, "SELECT path FROM files"), *target);
  EXPECT_EQ(testing::read_text(lib->root / *target), "war");
}

}  // namespace tarno::opening
}  // namespace tarno::opening
