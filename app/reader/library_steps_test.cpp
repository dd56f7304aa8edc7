// The reader's library writes go through the reading store: the position
// save moves the reading state (a finished book stays finished, who reported
// it gives way to here) and marks the day; the finished mark and the comic
// direction answer the book's revision.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/reader/library_steps.h"
#include "base/test_folder.h"
#include "opening/store_open.h"
#include "store/library.h"

namespace tarno::app::reader {
namespace {

constexpr std::string_view kFinishedAt = "2024-02-01T00:00:00.000Z";

struct StepsFixture {
  ::tarno::testing::TestFolder folder;
  std::shared_ptr<store::Library> library;
  std::int64_t book = 0, file = 0;

  StepsFixture() {
    auto made = opening::library_create_at(folder.path() / "Lib", {"test", store::LibraryOpenOptions::Mode::normal},
                                           store::LibraryNames{"Unknown", "Untitled"}, true);
    if (!made) throw std::runtime_error(made.error().display());
    library = std::move(*made);
    sql("INSERT INTO books(uid, title, added_at, modified_at) VALUES ('u1', 'A', '2024-01-01T00:00:00.000Z', "
        "'2024-01-01T00:00:00.000Z')");
    book = num("SELECT max(id) FROM books");
    sql(fmt::format(
        "INSERT INTO files(uid, book_id, format, path, path_key, stem_key, size, mtime_ms, sha256, added_at) "
        "VALUES ('f1', {}, 'epub', 'a.epub', 'a.epub', 'a', 10, 1, '{}', '2024-01-01T00:00:00.000Z')",
        book, std::string(64, 'a')));
    file = num("SELECT max(id) FROM files");
  }
  LibraryLink link() const { return LibraryLink{file, library->root, book, std::nullopt}; }
  void sql(const std::string& text) {
    auto r = library->writer().exec(text);
    if (!r) throw std::runtime_error(r.error().message + "\n" + text);
  }
  std::int64_t num(const std::string& text) {
    auto st = library->writer().prepare(text);
    if (!st || !st->step().value_or(false)) throw std::runtime_error("query failed: " + text);
    return st->column_int(0);
  }
  std::int64_t state_is(const std::string& where) {
    return num(fmt::format("SELECT count(*) FROM reading_state WHERE book_id = {} AND {}", book, where));
  }
};

TEST(ReaderLibrarySteps, PositionSaveKeepsAFinishedBookFinished) {
  StepsFixture f;
  f.sql(
      fmt::format("INSERT INTO reading_state(book_id, status, progress, updated_at, finished_at, origin, origin_id, "
                  "origin_name, read_at) VALUES ({0}, 'finished', 1.0, '{1}', '{1}', 'device', 'k', 'Kobo', '{1}')",
                  f.book, kFinishedAt));
  ASSERT_TRUE(library_position_write(*f.library, f.link(), "epubcfi(/6/2)", 0.2).has_value());
  EXPECT_EQ(f.state_is(fmt::format("status = 'finished' AND finished_at = '{}' AND progress = 0.2 AND origin = 'here' "
                                   "AND origin_id IS NULL AND read_at <> '{}'",
                                   kFinishedAt, kFinishedAt)),
            1);
  EXPECT_EQ(f.num("SELECT count(*) FROM file_positions WHERE locator = 'epubcfi(/6/2)' AND fraction = 0.2"), 1);
  EXPECT_EQ(f.num("SELECT count(*) FROM reading_activity WHERE kind = 'read' AND origin = 'here' AND events = 1"), 1);
}

TEST(ReaderLibrarySteps, PositionSaveStartsAReadingAndSkipsAnUnmovedLocator) {
  StepsFixture f;
  ASSERT_TRUE(library_position_write(*f.library, f.link(), "epubcfi(/6/2)", 1.4).has_value());
  EXPECT_EQ(f.state_is("status = 'reading' AND progress = 1 AND started_at = updated_at AND read_at = updated_at "
                       "AND finished_at IS NULL AND origin = 'here'"),
            1);
  f.sql("UPDATE reading_state SET progress = 0.5");
  // The same locator again moves the saved position only.
  ASSERT_TRUE(library_position_write(*f.library, f.link(), "epubcfi(/6/2)", 0.7).has_value());
  EXPECT_EQ(f.state_is("progress = 0.5"), 1);
  EXPECT_EQ(f.num("SELECT count(*) FROM file_positions WHERE fraction = 0.7"), 1);
  EXPECT_EQ(f.num("SELECT count(*) FROM reading_activity"), 1);
  // A file that belongs to no book is refused and writes nothing.
  LibraryLink stray = f.link();
  stray.file_id = 999;
  auto refused = library_position_write(*f.library, stray, "x", 0.1);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, store::LibraryErrorKind::book_not_found);
}

TEST(ReaderLibrarySteps, FinishedMarkAndComicDirection) {
  StepsFixture f;
  f.sql(fmt::format("INSERT INTO reading_state(book_id, status, updated_at) VALUES ({}, 'finished', '{}')", f.book,
                    kFinishedAt));
  const std::int64_t revision = f.num("SELECT revision FROM books");
  auto marked = library_mark_finished(*f.library, f.book);
  ASSERT_TRUE(marked.has_value()) << marked.error().display();
  EXPECT_EQ(*marked, revision);
  // Finished before without a time: it stays without one.
  EXPECT_EQ(f.state_is("status = 'finished' AND progress = 1 AND finished_at IS NULL"), 1);
  auto unknown = library_mark_finished(*f.library, 999);
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().kind, store::LibraryErrorKind::book_not_found);

  auto not_comic = library_comic_rtl_set(*f.library, f.book, true);
  ASSERT_FALSE(not_comic.has_value());
  EXPECT_EQ(not_comic.error().kind, store::LibraryErrorKind::invalid);
  f.sql("UPDATE books SET kind = 'comic'");
  auto set = library_comic_rtl_set(*f.library, f.book, true);
  ASSERT_TRUE(set.has_value()) << set.error().display();
  EXPECT_EQ(*set, revision + 1);
  EXPECT_EQ(f.num("SELECT comic_rtl FROM books"), 1);
}

}  // namespace
}  // namespace tarno::app::reader
