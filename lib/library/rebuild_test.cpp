#include "library/rebuild.h"

#include <gtest/gtest.h>

#include "library/store_open.h"
#include "library/test_folder.h"

namespace tarno::library {
namespace {

using testing::TestFolder;

class RebuildTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = library_create_at(dir_.path(), {"2.4.0", LibraryOpenOptions::Mode::normal}, std::nullopt, false);
    ASSERT_TRUE(opened) << opened.error().display();
    lib_ = std::move(*opened);
  }
  std::string rows(const std::string& query) {
    auto st = lib_->writer().prepare(query);
    if (!st) return "error: " + st.error().message;
    std::string out;
    while (st->step().value_or(false)) out += (out.empty() ? "" : ";") + st->column_text(0);
    return out;
  }
  static ScannedFile scanned(std::string path, std::optional<BookKind> probed_kind = std::nullopt) {
    ScannedFile f{{std::move(path), 1000}, std::string(64, 'a'), 10, std::nullopt};
    if (probed_kind) {
      FileProbe probe;
      probe.meta.title = "Probed";
      probe.meta.kind = *probed_kind;
      f.probe = probe;
    }
    return f;
  }
  TestFolder dir_;
  std::unique_ptr<Library> lib_;
};

TEST_F(RebuildTest, GroupsFilesIntoBooks) {
  struct Case {
    const char* name;
    std::vector<ScannedFile> files;
    RebuildCounts counts;
    const char* formats;  // per file, by file id
  };
  const std::vector<Case> cases = {
      {"nothing", {}, {0, 0, 0, 0}, ""},
      {"epub and pdf of one book", {scanned("Author/Title.epub"), scanned("Author/Title.pdf")}, {2, 0, 1, 0}, "epub;pdf"},
      {"kepub beside epub", {scanned("Author/Title.epub"), scanned("Author/Title.kepub.epub")}, {2, 0, 1, 0},
       "epub;kepub"},
      {"comic and book apart", {scanned("A/Title.cbz", BookKind::comic), scanned("A/Title.epub", BookKind::book)},
       {2, 0, 2, 0}, "cbz;epub"},
      {"no extension", {scanned("README")}, {1, 0, 1, 0}, "bin"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto counts = library_rebuild(*lib_, c.files);
    ASSERT_TRUE(counts) << counts.error().display();
    EXPECT_EQ(*counts, c.counts);
    EXPECT_EQ(rows("SELECT format FROM files ORDER BY id"), c.formats);
    EXPECT_EQ(rows("SELECT count(*) FROM reading_state"), std::to_string(c.counts.new_books));
  }
  EXPECT_EQ(rows("SELECT title FROM books"), "README");
}

TEST_F(RebuildTest, AFailureLeavesTheOldCatalogue) {
  ASSERT_TRUE(library_rebuild(*lib_, {scanned("Old/Book.epub")}));
  // Two files with one path: the second row breaks the unique path key.
  auto broken = library_rebuild(*lib_, {scanned("New/A.epub"), scanned("New/B.epub"), scanned("New/A.epub")});
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().code(), "library.internal");
  EXPECT_EQ(rows("SELECT path FROM files"), "Old/Book.epub");
  EXPECT_EQ(rows("SELECT title FROM books"), "Book");
  EXPECT_EQ(sqlite3_get_autocommit(lib_->writer().get()), 1);
}

}  // namespace
}  // namespace tarno::library
