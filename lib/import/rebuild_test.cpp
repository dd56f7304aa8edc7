#include "import/rebuild.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "archive/archive.h"
#include "upkeep/archive_gather.h"
#include "import/rebuild_archive.h"
#include "opening/store_open.h"
#include "store/test_folder.h"

namespace tarno::import {
using namespace ::tarno::book;
using namespace ::tarno::store;
using namespace ::tarno::records;
using namespace ::tarno::opening;
using namespace ::tarno::upkeep;
}  // namespace tarno::import

namespace tarno::import {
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
      {"epub and pdf of one book",
       {scanned("Author/Title.epub"), scanned("Author/Title.pdf")},
       {2, 0, 1, 0},
       "epub;pdf"},
      {"kepub beside epub",
       {scanned("Author/Title.epub"), scanned("Author/Title.kepub.epub")},
       {2, 0, 1, 0},
       "epub;kepub"},
      {"comic and book apart",
       {scanned("A/Title.cbz", BookKind::comic), scanned("A/Title.epub", BookKind::book)},
       {2, 0, 2, 0},
       "cbz;epub"},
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

// ---- Restoring from the metadata archive ----------------------------------

constexpr const char* kUidA = "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";
constexpr const char* kUidB = "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb";
constexpr const char* kStamp = "2023-05-06T07:08:09.010Z";

archive::ExportFile archived_file(std::string path, std::string format = "epub") {
  archive::ExportFile file;
  file.sha256 = std::string(64, 'c');
  file.format = std::move(format);
  file.size = 10;
  file.path = std::move(path);
  return file;
}

archive::ExportBook archived_book(std::string uid, std::string title, std::vector<archive::ExportFile> files) {
  archive::ExportBook book;
  book.uid = std::move(uid);
  book.meta.title = std::move(title);
  book.added_at = "2020-01-02T03:04:05.006Z";
  book.modified_at = "2021-01-02T03:04:05.006Z";
  book.provenance = {{"title", "export"}};
  book.files = std::move(files);
  return book;
}

// One book with every restorable part filled, one whose files are gone,
// collections of each sort and two authors with other names.
archive::Export full_archive() {
  archive::Export record;
  record.library_uid = "0123456789abcdef0123456789abcdef";
  record.exported_at = kStamp;
  record.app_version = "2.3.0";

  archive::ExportFile epub = archived_file("Jane Doe/Book.epub");
  epub.position = archive::ExportPosition{"epubcfi(/6/4)", 0.5};
  epub.bookmarks = {{"loc-1", 0.25, "  some\n\t text  ", kStamp},
                    {"", 0.1, "empty locator", kStamp},
                    {"loc-2", 1.5, "beyond the end", kStamp},
                    {"loc-3", 0.75, "bad time", "yesterday"},
                    {"loc-1", 0.3, "same locator again", kStamp}};
  archive::ExportFile pdf = archived_file("Jane Doe/Book.pdf", "pdf");
  pdf.pdf_reflowable = true;
  archive::ExportBook a = archived_book(kUidA, "Book", {epub, pdf});
  a.meta.authors = {{"Jane Doe", archive::ContributorRole::author, std::nullopt}};
  a.meta.tags = {"Sea"};
  a.meta.rating = 8;
  a.meta.favourite = true;
  a.trashed_at = std::nullopt;
  a.reading = archive::ExportReading{
      archive::ReadingStatus::finished, 1.0, std::nullopt, kStamp, "device", "dev-1", "Kobo", std::nullopt,
      "2023-01-01T00:00:00.000Z"};
  a.provenance = {{"authors", "addon"}, {"tags", "whatever"}, {"title", "user"}};
  a.provenance_addon = {{"authors", {"org.example.meta", kStamp}}};
  a.provenance_at = {{"tags", kStamp}, {"title", "not a time"}};
  a.cover = std::string(64, 'e');
  a.cover_fit = "crop";
  a.sort_pos = 5.5;

  archive::ExportBook gone = archived_book(kUidB, "Gone", {archived_file("Elsewhere/Gone.epub")});
  record.books = {a, gone};

  archive::ExportCollection manual{"c1",         "Shelf", "manual", archive::BookKind::book,
                                   std::nullopt, 3,       "star",   {kUidA, kUidB, "unknown"}};
  archive::ExportCollection smart{"c2",
                                  "Favourites",
                                  "smart",
                                  archive::BookKind::book,
                                  R"({"kind":"book","filters":[{"kind":"favourite"}],"sort":"title"})",
                                  std::nullopt,
                                  std::nullopt,
                                  {}};
  std::string deep = R"({"kind":"book","filters":[)";
  for (int i = 0; i < 20; ++i) deep += R"({"kind":"not","value":)";
  deep += R"({"kind":"favourite"})";
  for (int i = 0; i < 20; ++i) deep += "}";
  deep += "]}";
  archive::ExportCollection hostile{"c3", "Hostile",    "smart",      archive::BookKind::book,
                                    deep, std::nullopt, std::nullopt, {}};
  archive::ExportCollection empty{"c4",       "Only gone books", "odd",        archive::BookKind::comic,
                                  "not json", std::nullopt,      std::nullopt, {kUidB}};
  record.collections = {manual, smart, hostile, empty};
  record.authors = {{" Jane Doe ", {{"Джейн Доу", "ru"}, {"J. D.", std::nullopt}}},
                    {"Nobody Here", {{"Someone", std::nullopt}}}};
  return record;
}

TEST_F(RebuildTest, RestoresWhatTheArchiveRemembers) {
  const archive::Export record = full_archive();
  auto counts = library_rebuild(
      *lib_, {scanned("Jane Doe/Book.epub"), scanned("Jane Doe/Book.pdf"), scanned("New/Other.epub")}, &record);
  ASSERT_TRUE(counts) << counts.error().display();
  EXPECT_EQ(*counts, (RebuildCounts{3, 1, 1, 4}));

  EXPECT_EQ(rows("SELECT uid || ',' || title || ',' || rating || ',' || favourite || ',' || added_at || ',' || "
                 "modified_at || ',' || sort_pos || ',' || cover_fit FROM books WHERE uid = '" +
                 std::string(kUidA) + "'"),
            std::string(kUidA) + ",Book,8,1,2020-01-02T03:04:05.006Z,2021-01-02T03:04:05.006Z,5.5,crop");
  EXPECT_EQ(rows("SELECT cover FROM books WHERE uid = '" + std::string(kUidA) + "'"), std::string(64, 'e'));
  EXPECT_EQ(rows("SELECT count(*) FROM books WHERE uid = '" + std::string(kUidB) + "'"), "0");
  EXPECT_EQ(rows("SELECT f.path || ':' || f.format FROM files f JOIN books b ON b.id = f.book_id "
                 "WHERE b.uid = '" +
                 std::string(kUidA) + "' ORDER BY f.id"),
            "Jane Doe/Book.epub:epub;Jane Doe/Book.pdf:pdf");
  EXPECT_EQ(rows("SELECT pdf_reflowable FROM files WHERE path = 'Jane Doe/Book.pdf'"), "1");

  // Provenance: an unknown word is the user; a user time only when well formed.
  EXPECT_EQ(rows("SELECT field || ':' || source || ':' || coalesce(source_id, '-') || ':' || coalesce(at, '-') "
                 "FROM provenance p JOIN books b ON b.id = p.book_id WHERE b.uid = '" +
                 std::string(kUidA) + "' ORDER BY field"),
            std::string("authors:addon:org.example.meta:") + kStamp + ";rating:export:-:-;tags:user:-:" + kStamp +
                ";title:user:-:-");

  EXPECT_EQ(rows("SELECT status || ',' || progress || ',' || origin || ',' || origin_id || ',' || origin_name || "
                 "',' || finished_at || ',' || started_at FROM reading_state r JOIN books b ON b.id = r.book_id "
                 "WHERE b.uid = '" +
                 std::string(kUidA) + "'"),
            std::string("finished,1.0,device,dev-1,Kobo,") + kStamp + ",2023-01-01T00:00:00.000Z");
  EXPECT_EQ(rows("SELECT locator || ',' || fraction FROM file_positions"), "epubcfi(/6/4),0.5");
  EXPECT_EQ(rows("SELECT locator || '|' || fraction || '|' || excerpt || '|' || (created_at = '" + std::string(kStamp) +
                 "') FROM bookmarks ORDER BY id"),
            "loc-1|0.25|some text|1;loc-3|0.75|bad time|0");

  EXPECT_EQ(rows("SELECT uid || ',' || kind || ',' || book_kind || ',' || coalesce(query, '-') || ',' || "
                 "coalesce(cloth, '-') || ',' || coalesce(glyph, '-') FROM collections ORDER BY uid"),
            "c1,manual,book,-,3,star;"
            "c2,smart,book,{\"kind\":\"book\",\"trash\":false,\"filters\":[{\"kind\":\"favourite\"}],"
            "\"sort\":\"title\",\"reverse\":false},-,-;"
            "c3,smart,book,-,-,-;c4,manual,comic,-,-,-");
  EXPECT_EQ(rows("SELECT c.uid || ':' || b.uid FROM collection_books cb JOIN collections c ON c.id = "
                 "cb.collection_id JOIN books b ON b.id = cb.book_id"),
            std::string("c1:") + kUidA);
  EXPECT_EQ(rows("SELECT name || ':' || coalesce(language, '-') FROM author_names ORDER BY name"),
            "J. D.:-;Джейн Доу:ru");
  EXPECT_EQ(rows("SELECT value FROM meta WHERE key = 'library_uid'"), record.library_uid);

  // The file the archive does not know became a book of its own, named after the file.
  EXPECT_EQ(rows("SELECT b.title || ',' || (r.book_id IS NOT NULL) FROM books b JOIN files f ON f.book_id = b.id "
                 "LEFT JOIN reading_state r ON r.book_id = b.id WHERE f.path = 'New/Other.epub'"),
            "Other,1");
}

TEST_F(RebuildTest, ArchivedFileEdgeCases) {
  archive::Export record;
  record.library_uid = "u";
  archive::ExportBook comic = archived_book(kUidA, "Strip", {archived_file("Comics/Strip.cbr", "cbz")});
  comic.sort_pos = std::numeric_limits<double>::quiet_NaN();
  comic.comic_pages = 24;
  comic.cover = "../../etc/passwd";
  archive::ExportFile many = archived_file("Many/Marks.epub");
  for (int i = 0; i < 1200; ++i) many.bookmarks.push_back({"m" + std::to_string(i), 0.5, "", kStamp});
  many.position = archive::ExportPosition{"somewhere", 7.0};  // out of range: kept without a fraction
  archive::ExportBook marks = archived_book(kUidB, "Marks", {many});
  record.books = {comic, marks};

  auto counts = library_rebuild(*lib_, {scanned("Comics/Strip.cbr"), scanned("Many/Marks.epub")}, &record);
  ASSERT_TRUE(counts) << counts.error().display();
  EXPECT_EQ(*counts, (RebuildCounts{2, 2, 0, 0}));
  EXPECT_EQ(rows("SELECT format || ',' || page_count FROM files WHERE path = 'Comics/Strip.cbr'"), "cbz,24");
  EXPECT_EQ(rows("SELECT sort_pos IS NOT NULL AND sort_pos = sort_pos FROM books WHERE title = 'Strip'"), "1");
  EXPECT_EQ(rows("SELECT coalesce(cover, '-') FROM books WHERE title = 'Strip'"), "-");
  EXPECT_EQ(rows("SELECT count(*) FROM bookmarks"), "1000");
  EXPECT_EQ(rows("SELECT locator || ',' || coalesce(fraction, '-') FROM file_positions"), "somewhere,-");
}

TEST_F(RebuildTest, HostileArchivePathsAreNeverMatched) {
  archive::Export record;
  record.library_uid = "u";
  for (const char* path : {"../Outside.epub", "/etc/passwd", "A\\B.epub", "", "A/../B.epub"}) {
    record.books.push_back(
        archived_book(std::string(32, 'd') + std::to_string(record.books.size()), "Hostile", {archived_file(path)}));
  }
  ArchiveIndex index(record);
  EXPECT_EQ(index.size(), 0u);
  auto counts = library_rebuild(*lib_, {scanned("A/B.epub")}, &record);
  ASSERT_TRUE(counts) << counts.error().display();
  EXPECT_EQ(*counts, (RebuildCounts{1, 0, 1, 0}));
  EXPECT_EQ(rows("SELECT title FROM books"), "B");

  // A found file must itself be a safe library path; nothing is written otherwise.
  auto refused = library_rebuild(*lib_, {scanned("C/D.epub"), scanned("../Outside.epub")}, &record);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code(), "library.invalid");
  EXPECT_EQ(rows("SELECT path FROM files"), "A/B.epub");
}

TEST_F(RebuildTest, AFailingArchivedBookLeavesTheOldCatalogue) {
  ASSERT_TRUE(library_rebuild(*lib_, {scanned("Old/Book.epub")}));
  archive::Export record;
  record.library_uid = "u";
  record.books = {archived_book(kUidA, "   ", {archived_file("New/Blank.epub")})};
  auto broken = library_rebuild(*lib_, {scanned("New/Fine.epub"), scanned("New/Blank.epub")}, &record);
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().display(), "library.invalid: empty title");
  EXPECT_EQ(rows("SELECT path FROM files"), "Old/Book.epub");
  EXPECT_EQ(sqlite3_get_autocommit(lib_->writer().get()), 1);
}

// What the rebuild restores is what the archive gathers again: a second round
// gives the same books and collections.
TEST_F(RebuildTest, GatherAfterRestoreRoundTrips) {
  const archive::Export record = full_archive();
  const std::vector<ScannedFile> files = {scanned("Jane Doe/Book.epub"), scanned("Jane Doe/Book.pdf")};
  ASSERT_TRUE(library_rebuild(*lib_, files, &record));
  auto first = metadata_archive_gather(*lib_);
  ASSERT_TRUE(first) << first.error().display();
  ASSERT_TRUE(library_rebuild(*lib_, files, &*first));
  auto second = metadata_archive_gather(*lib_);
  ASSERT_TRUE(second) << second.error().display();
  EXPECT_EQ(second->books, first->books);
  EXPECT_EQ(second->collections, first->collections);
  EXPECT_EQ(second->authors, first->authors);
  EXPECT_EQ(second->library_uid, record.library_uid);
  ASSERT_EQ(first->books.size(), 1u);
  EXPECT_EQ(first->books[0].meta.authors, record.books[0].meta.authors);
  EXPECT_EQ(first->books[0].reading, record.books[0].reading);
}

TEST(TextCollapseWhitespace, CollapsesUnicodeRuns) {
  EXPECT_EQ(text_collapse_whitespace("  a \t\n b\u00a0\u2003c  "), "a b c");
  EXPECT_EQ(text_collapse_whitespace(" \n "), "");
}

}  // namespace
}  // namespace tarno::import
