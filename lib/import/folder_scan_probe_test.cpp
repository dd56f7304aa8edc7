#include "import/folder_scan_probe.h"

#include <stdexcept>

#include <gtest/gtest.h>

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

void expect_title_only(const FileProbe& probe, const std::string& title) {
  EXPECT_EQ(probe.meta.title, title);
  EXPECT_TRUE(probe.meta.people.empty());
  ASSERT_EQ(probe.field_sources.size(), 1u);
  EXPECT_EQ(probe.field_sources[0].field, "title");
  EXPECT_EQ(probe.field_sources[0].source, "filename");
  EXPECT_FALSE(probe.page_count);
  EXPECT_FALSE(probe.format);
  EXPECT_FALSE(probe.drm);
  EXPECT_FALSE(probe.has_cover);
  EXPECT_FALSE(probe.pdf_reflowable);
  EXPECT_FALSE(probe.comic_rtl);
}

TEST(ScannedFileProbe, FailingExtractionGivesTheTitleOfTheFileName) {
  struct Case {
    std::string name;
    std::string relative;
    ScannedFileExtractor extract;
    std::string title;
  };
  const std::vector<Case> cases = {
      {"extraction reports a failure", "Author/My Book.epub",
       [](const fs::path&, std::string_view, std::string_view) -> Result<ScannedExtraction> {
         return fail(LibraryError::io("unreadable"));
       },
       "My Book"},
      {"extraction throws", "x/Story.kepub.epub",
       [](const fs::path&, std::string_view, std::string_view) -> Result<ScannedExtraction> {
         throw std::runtime_error("reader fault");
       },
       "Story"},
      {"no extractor installed", "Strip.cbz", ScannedFileExtractor{}, "Strip"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const FileProbe probe = scanned_file_probe("/nowhere/" + c.relative, c.relative, c.extract);
    expect_title_only(probe, c.title);
  }
  EXPECT_EQ(scanned_file_probe("/nowhere/Strip.cbz", "Strip.cbz", ScannedFileExtractor{}).meta.kind, BookKind::comic);
}

TEST(ScannedFileProbe, TakesTheExtractionAndItsComicDetails) {
  ScannedExtraction given;
  given.meta.title = "Title From Name Parser";
  given.meta.people = {BookPerson{"Ann Author"}};
  given.field_sources = {FieldSource{"title", "filename"}, FieldSource{"authors", "filename"}};
  given.from_file_name = {"title", "authors"};
  given.drm = true;
  given.has_cover = true;
  given.page_count = 24;
  given.comic_rtl = true;
  std::string seen_name;
  auto extract = [&](const fs::path&, std::string_view name, std::string_view) -> Result<ScannedExtraction> {
    seen_name = name;
    return given;
  };

  FileProbe book = scanned_file_probe("/lib/Ann Author - Saga.epub", "Ann Author - Saga.epub", extract);
  EXPECT_EQ(seen_name, "Ann Author - Saga.epub");
  EXPECT_EQ(book.meta.title, "Ann Author - Saga");  // the name gave the title: the plain file-name title
  ASSERT_EQ(book.meta.people.size(), 1u);
  EXPECT_EQ(book.field_sources.size(), 2u);
  EXPECT_TRUE(book.drm);
  EXPECT_TRUE(book.has_cover);
  EXPECT_FALSE(book.format);
  EXPECT_FALSE(book.page_count);  // not a comic archive
  EXPECT_FALSE(book.comic_rtl);

  given.comic_archive = true;
  given.from_file_name = {"authors"};
  FileProbe comic = scanned_file_probe("/lib/c/Strip.cbr", "c/Strip.cbr", extract);
  EXPECT_EQ(comic.meta.title, "Title From Name Parser");
  EXPECT_EQ(comic.format, "cbz");
  EXPECT_EQ(comic.page_count, 24);
  EXPECT_EQ(comic.comic_rtl, true);
}

TEST(ScannedFileProbe, RealExtractionReadsTheFileAndFallsBackOnDamage) {
  TestFolder dir;
  const std::string fb2 =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?><FictionBook xmlns=\"http://www.gribuser.ru/xml/fictionbook/2.0\">"
      "<description><title-info><author><first-name>Ann</first-name><last-name>Author</last-name></author>"
      "<book-title>Inner Title</book-title><lang>en</lang></title-info></description>"
      "<body><p>Text</p></body></FictionBook>";
  struct Case {
    std::string name;
    std::string relative;
    std::optional<std::string> content;  // none: no file at all
    std::string title;
    bool from_file;
  };
  const std::vector<Case> cases = {
      {"readable book", "A/file name.fb2", fb2, "Inner Title", true},
      {"damaged book", "A/Broken One.fb2", std::string("<FictionBook><descr\x01\xff", 20), "Broken One", false},
      {"truncated book", "A/Cut.fb2", fb2.substr(0, 60), "Cut", false},
      {"file gone", "A/Gone.fb2", std::nullopt, "Gone", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path absolute = dir.path() / c.relative;
    if (c.content) write_text(absolute, *c.content);
    const FileProbe probe = scanned_file_probe(absolute, c.relative);
    if (!c.from_file) {
      expect_title_only(probe, c.title);
      continue;
    }
    EXPECT_EQ(probe.meta.title, c.title);
    ASSERT_EQ(probe.meta.people.size(), 1u);
    EXPECT_EQ(probe.meta.people[0].name, "Ann Author");
    EXPECT_EQ(probe.meta.languages, (std::vector<std::string>{"en"}));
    EXPECT_FALSE(probe.format);
  }
}

}  // namespace
}  // namespace tarno::import
