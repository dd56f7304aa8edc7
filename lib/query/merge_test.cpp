#include "query/merge.h"

#include <sys/stat.h>

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "records/book_record_test_support.h"
#include "edit/cover_files.h"
#include "edit/cover_test_images.h"
#include "store/fsutil.h"
#include "undo/undo_apply.h"
#include "undo/undo_redo.h"

namespace tarno::query {
using namespace ::tarno::book;
using namespace ::tarno::store;
using namespace ::tarno::records;
using namespace ::tarno::edit;
using namespace ::tarno::opening;
using namespace ::tarno::undo;
}  // namespace tarno::query

namespace tarno::query {
namespace {

namespace fs = std::filesystem;
using testing::LibraryFixture;

BookMeta meta(std::string title) {
  BookMeta m;
  m.title = std::move(title);
  return m;
}

TEST(MergedMeta, FieldRules) {
  BookMeta one = meta("One");
  one.tags = {"Sci-Fi", "Zebra"};
  one.languages = {"EN"};
  one.identifiers = {{"isbn", "111"}, {"goodreads", "9"}};
  one.rating = 6;
  BookMeta two = meta("Two");
  two.subtitle = "Sub";
  two.tags = {"sci-fi", "apple"};
  two.languages = {"en", "de"};
  two.identifiers = {{"isbn", "222"}, {"asin", "B0"}, {"goodreads", "9"}};
  two.favourite = true;
  two.original = BookOriginal{"Original", "ru"};
  two.publisher = "Pub";
  two.people = {BookPerson{"Ann Author"}};

  struct Case {
    std::string name;
    BookMergePick pick;
    std::function<void(const BookMeta&)> check;
  };
  const std::vector<Case> cases = {
      {"kept book's picks",
       {},
       [](const BookMeta& m) {
         EXPECT_EQ(m.title, "One");
         EXPECT_FALSE(m.subtitle);
         EXPECT_FALSE(m.publisher);
         EXPECT_TRUE(m.people.empty());
         EXPECT_EQ(m.original->title, "Original");  // first book with one
         EXPECT_EQ(m.tags, (std::vector<std::string>{"apple", "Sci-Fi", "Zebra"}));
         EXPECT_EQ(m.languages, (std::vector<std::string>{"EN", "de"}));
         EXPECT_EQ(m.identifiers.size(), 3u);
         EXPECT_EQ(m.identifiers[0].type, "asin");
         EXPECT_EQ(m.identifiers[1].type, "goodreads");
         EXPECT_EQ(m.identifiers[2].value, "111");
         EXPECT_TRUE(m.favourite);
         EXPECT_EQ(m.rating, 6);
       }},
      {"second book's title, authors, publisher and isbn",
       {.title = 1, .authors = 1, .publisher = 1, .isbn = 1},
       [](const BookMeta& m) {
         EXPECT_EQ(m.title, "Two");
         EXPECT_EQ(m.subtitle, "Sub");
         EXPECT_EQ(m.publisher, "Pub");
         EXPECT_EQ(m.people.size(), 1u);
         EXPECT_EQ(m.identifiers.back().value, "222");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.check(merged_meta_build({one, two}, c.pick));
  }
  BookMeta none = meta("x");
  EXPECT_FALSE(merged_meta_build({none, none}, {}).rating.has_value());
}

TEST(MergedReading, HighestStateWins) {
  auto snap = [](std::optional<std::pair<ReadingStatus, std::optional<double>>> state, std::string tag) {
    BookSnapshot s;
    if (state) {
      s.reading = ReadingState{};
      s.reading->status = state->first;
      s.reading->progress = state->second;
      s.reading->last_opened_at = tag;
    }
    return s;
  };
  struct Case {
    std::string name;
    std::vector<BookSnapshot> books;
    std::optional<std::string> want;  // tag of the winner
  };
  const std::vector<Case> cases = {
      {"none", {snap(std::nullopt, ""), snap(std::nullopt, "")}, std::nullopt},
      {"finished beats reading",
       {snap(std::pair{reading_status::reading, 0.4}, "a"), snap(std::pair{reading_status::finished, 1.0}, "b")},
       "b"},
      {"tie goes to the later",
       {snap(std::pair{reading_status::reading, 0.5}, "a"), snap(std::pair{reading_status::reading, 0.5}, "b")},
       "b"},
      {"progress decides",
       {snap(std::pair{reading_status::set_aside, 0.7}, "a"),
        snap(std::pair{reading_status::reading, std::nullopt}, "b")},
       "a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = merged_reading_state_pick(c.books);
    ASSERT_EQ(got.has_value(), c.want.has_value());
    if (got) {
      EXPECT_EQ(got->last_opened_at, c.want);
    }
  }
}

TEST(FallbackNames, Cleaning) {
  auto names = fallback_names_clean("Unknown: Author", "Untitled");
  ASSERT_TRUE(names);
  EXPECT_EQ(names->unknown_author, "Unknown - Author");
  EXPECT_FALSE(fallback_names_clean(". . .", "Untitled").has_value());
}

class MergeTest : public ::testing::Test {
 protected:
  // A file on disk and its row, with the row's size and time taken from disk.
  std::int64_t file(std::int64_t book, const std::string& path, const std::string& format,
                    std::optional<std::int64_t> from = std::nullopt) {
    testing::write_text(fixture.library().root / path, path);
    struct stat info {};
    ::stat((fixture.library().root / path).c_str(), &info);
    const std::int64_t id = fixture.add_file(book, path, format);
    fixture.exec(
        fmt::format("UPDATE files SET size = {}, mtime_ms = {}, sha256 = '{}', derived_from = {} WHERE id = {}",
                    info.st_size, info.st_mtim.tv_sec * 1000 + info.st_mtim.tv_nsec / 1000000,
                    std::string(63, 'a') + std::to_string(id % 10), from ? std::to_string(*from) : "NULL", id));
    return id;
  }
  LibraryFixture fixture;
  UndoHistory history;
};

TEST_F(MergeTest, ChecksRefuseBeforeAnythingChanges) {
  const auto a = fixture.add_book("A");
  const auto b = fixture.add_book("B");
  const auto trashed = fixture.add_book("T");
  const auto comic = fixture.add_book("C");
  fixture.exec(
      fmt::format("UPDATE books SET trashed_at = '2024-01-01T00:00:00.000Z' WHERE id = {};"
                  "UPDATE books SET kind = 'comic' WHERE id = {}",
                  trashed, comic));
  std::vector<std::int64_t> eleven;
  for (int i = 0; i < 11; ++i) eleven.push_back(100 + i);
  struct Case {
    std::string name;
    std::vector<std::int64_t> ids;
    BookMergePick pick;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"same id twice", {a, a}, {}, "library.invalid: merge takes 2 to 10 different books"},
      {"one id", {a}, {}, "library.invalid: merge takes 2 to 10 different books"},
      {"eleven ids", eleven, {}, "library.invalid: merge takes 2 to 10 different books"},
      {"pick out of range", {a, b}, {.cover = 2}, "library.invalid: pick out of range"},
      {"kept book trashed", {trashed, 999}, {}, "library.invalid: a book in the Trash"},
      {"missing second book", {a, 999, trashed}, {}, "library.book_not_found"},
      {"book and comic", {a, comic}, {}, "library.invalid: cannot merge books and comics"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = book_merge(fixture.library(), history, c.ids, c.pick);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().display(), c.error);
    EXPECT_EQ(fixture.scalar("SELECT count(*) FROM books"), 4);
    EXPECT_TRUE(history.undo.empty());
  }
}

TEST_F(MergeTest, MergesFilesCollectionsAndKeepsDroppedConversionsRestorable) {
  const auto kept = fixture.add_book("Kept");
  const auto other = fixture.add_book("Other");
  const auto kept_epub = file(kept, "K/kept.epub", "epub");
  file(kept, "K/kept.kepub", "kepub", kept_epub);
  const auto other_epub = file(other, "O/other.epub", "epub");
  const auto other_kepub = file(other, "O/other.kepub", "kepub", other_epub);
  fixture.exec(
      fmt::format("INSERT INTO collections(id, uid, name, kind, created_at) VALUES (5, 'c5', 'Shelf', 'manual', 'x');"
                  "INSERT INTO collection_books(collection_id, book_id) VALUES (5, {0});"
                  "INSERT INTO not_duplicates(book_a, book_b, created_at) VALUES ({1}, {0}, 'x');"
                  "UPDATE books SET cover = 'stored', cover_fit = 'crop', favourite = 1 WHERE id = {0}",
                  other, kept));

  auto merged = book_merge(fixture.library(), history, {kept, other}, BookMergePick{.title = 1, .cover = 1});
  ASSERT_TRUE(merged) << merged.error().display();
  EXPECT_EQ(fixture.scalar("SELECT count(*) FROM books"), 1);
  EXPECT_EQ(*fixture.text(fmt::format("SELECT title FROM books WHERE id = {}", kept)), "Other");
  EXPECT_EQ(*fixture.text(fmt::format("SELECT cover_fit FROM books WHERE id = {}", kept)), "crop");
  EXPECT_EQ(fixture.scalar(fmt::format("SELECT favourite FROM books WHERE id = {}", kept)), 1);
  EXPECT_EQ(fixture.scalar(fmt::format("SELECT count(*) FROM collection_books WHERE book_id = {}", kept)), 1);
  EXPECT_EQ(fixture.scalar(fmt::format("SELECT count(*) FROM files WHERE book_id = {}", kept)), 3);
  EXPECT_EQ(fixture.scalar(fmt::format("SELECT count(*) FROM files WHERE id = {}", other_kepub)), 0);
  EXPECT_FALSE(fs::exists(fixture.library().root / "O/other.kepub"));
  EXPECT_TRUE(fs::exists(fixture.library().root / "O/other.epub"));
  EXPECT_EQ(fixture.scalar("SELECT count(*) FROM aside"), 0);

  ASSERT_EQ(merged->changed.size(), 2u);
  EXPECT_EQ(merged->changed[1], (ChangedBook{other, kRemovedRevision, BookChangeKind::removed}));
  const UndoEntry& entry = history.undo.back();
  EXPECT_EQ(entry.action, UndoAction::merge);
  ASSERT_EQ(entry.books.size(), 1u);
  const auto& removed_file = std::get<undo_step::FileRemoved>(entry.steps.at(0));
  EXPECT_EQ(removed_file.file_id, other_kepub);
  ASSERT_TRUE(removed_file.trash_name);
  EXPECT_EQ(testing::read_text(merge_trash_folder(fixture.library()) / *removed_file.trash_name), "O/other.kepub");
  EXPECT_EQ(std::get<undo_step::FileMoved>(entry.steps.at(1)).from_book, other);
  const auto& deleted = std::get<undo_step::BookDeleted>(entry.steps.back());
  EXPECT_EQ(deleted.book_id, other);
  bool pair_captured = false;
  for (const auto& group : deleted.record["rows"]) {
    if (group["table"] == "not_duplicates" && !group["rows"].empty()) pair_captured = true;
  }
  EXPECT_TRUE(pair_captured);
}

TEST_F(MergeTest, FailedTransactionPutsEverythingBack) {
  const auto kept = fixture.add_book("Kept");
  const auto other = fixture.add_book("Other");
  const auto kept_epub = file(kept, "K/kept.epub", "epub");
  const auto kept_kepub = file(kept, "K/kept.kepub", "kepub", kept_epub);
  const auto other_epub = file(other, "O/other.epub", "epub");
  file(other, "O/other.kepub", "kepub", other_epub);
  fixture.exec("CREATE TRIGGER refuse BEFORE DELETE ON books BEGIN SELECT RAISE(ABORT, 'disk trouble'); END");

  auto merged = book_merge(fixture.library(), history, {kept, other}, BookMergePick{});
  ASSERT_FALSE(merged);
  EXPECT_NE(merged.error().display().find("disk trouble"), std::string::npos);
  EXPECT_EQ(fixture.scalar("SELECT count(*) FROM books"), 2);
  EXPECT_EQ(fixture.scalar(fmt::format("SELECT count(*) FROM files WHERE id = {}", kept_kepub)), 1);
  EXPECT_EQ(testing::read_text(fixture.library().root / "O/other.kepub"), "O/other.kepub");
  EXPECT_EQ(testing::read_text(fixture.library().root / "K/kept.kepub"), "K/kept.kepub");
  EXPECT_EQ(fixture.scalar("SELECT count(*) FROM aside"), 0);
  EXPECT_TRUE(history.undo.empty());
}

std::string sha256_of(std::string_view bytes) {
  unsigned char digest[32];
  unsigned int length = 0;
  ::EVP_Digest(bytes.data(), bytes.size(), digest, &length, ::EVP_sha256(), nullptr);
  return hex_encode(std::string_view(reinterpret_cast<const char*>(digest), length));
}

std::string base64(std::string_view bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = ::EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// A minimal FB2 book, with the picture as its cover when one is given.
std::string fb2_book(const std::optional<std::string>& picture) {
  std::string cover = picture ? "<coverpage><image l:href=\"#cover.png\"/></coverpage>" : "";
  std::string binary =
      picture ? "<binary id=\"cover.png\" content-type=\"image/png\">" + base64(*picture) + "</binary>" : "";
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?><FictionBook xmlns=\"http://www.gribuser.ru/xml/fictionbook/2.0\""
         " xmlns:l=\"http://www.w3.org/1999/xlink\"><description><title-info><book-title>Other</book-title>" +
         cover + "</title-info></description><body><p>Text</p></body>" + binary + "</FictionBook>";
}

std::size_t cover_file_count(const fs::path& root) {
  std::size_t n = 0;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(covers_folder(root), ec); !ec && it != fs::end(it); ++it) {
    if (it->is_regular_file()) ++n;
  }
  return n;
}

const std::string kOriginalCover(64, 'b');

// The kept book has a stored cover; the other has none, so a cover pick of 1
// takes the picture of the other book's file: the stored cover file of its
// key, else the picture inside the file.
struct CoverScene {
  CoverScene() {
    kept = fixture.add_book("Kept");
    other = fixture.add_book("Other");
    fixture.exec(fmt::format("UPDATE books SET cover = '{}', cover_fit = 'crop' WHERE id = {}", kOriginalCover, kept));
  }
  // The other book's file, recorded with its real size, time and hash; answers the cover key.
  std::string other_file(const std::string& content) {
    const fs::path path = fixture.library().root / "O" / "other.fb2";
    testing::write_text(path, content);
    const FileDigest digest = sha256_file(path).value();
    struct stat info {};
    ::stat(path.c_str(), &info);
    const std::int64_t id = fixture.add_file(other, "O/other.fb2", "fb2");
    fixture.exec(fmt::format("UPDATE files SET size = {}, mtime_ms = {}, sha256 = '{}' WHERE id = {}", info.st_size,
                             info.st_mtim.tv_sec * 1000 + info.st_mtim.tv_nsec / 1000000, digest.sha256, id));
    return digest.sha256;
  }
  std::string kept_cover() { return *fixture.text(fmt::format("SELECT cover FROM books WHERE id = {}", kept)); }
  std::optional<std::string> kept_fit() {
    return fixture.text(fmt::format("SELECT cover_fit FROM books WHERE id = {}", kept));
  }

  LibraryFixture fixture;
  UndoHistory history;
  std::int64_t kept = 0;
  std::int64_t other = 0;
};

TEST(MergeCover, NewCoverFileFromThePickedBookAndUndoRestoresTheOriginal) {
  struct Case {
    std::string name;
    std::optional<std::string> in_file;        // the picture inside the book file
    std::optional<std::string> stored_by_key;  // a picture kept in the covers folder under the file's key
    std::optional<std::string> becomes;        // the picture the kept book ends with; none: unchanged
  };
  const std::vector<Case> cases = {
      {"picture stored under the file's key", std::nullopt, testing::kPng1x1, testing::kPng1x1},
      {"picture inside the book file", testing::kPng2x1, std::nullopt, testing::kPng2x1},
      // The decoder refuses a picture claiming 100,000 x 100,000 pixels: the
      // merge goes on and the kept book keeps its cover.
      {"picture the bounded decoder refuses", testing::kPngHuge, std::nullopt, std::nullopt},
      {"no picture anywhere", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CoverScene t;
    Library& library = t.fixture.library();
    const std::string key = t.other_file(fb2_book(c.in_file));
    if (c.stored_by_key) {
      testing::write_text(covers_folder(library.root) / key.substr(0, 2) / (key + ".png"), *c.stored_by_key);
    }
    const std::size_t covers_before = cover_file_count(library.root);
    const std::vector<std::int64_t> ids = {t.kept, t.other};

    auto prepared = merge_cover_image_prepare(library, ids, BookMergePick{.cover = 1});
    // A picture the cover bounds refuse is no cover already when prepared.
    ASSERT_EQ(prepared.has_value(), c.becomes.has_value());
    auto merged = book_merge(library, library.undo(), ids, BookMergePick{.cover = 1}, prepared);
    ASSERT_TRUE(merged) << merged.error().display();
    EXPECT_EQ(t.fixture.scalar("SELECT count(*) FROM books"), 1);

    if (c.becomes) {
      const std::string written = sha256_of(*c.becomes);
      EXPECT_EQ(t.kept_cover(), written);
      EXPECT_FALSE(t.kept_fit());
      auto found = find_cover_file(library.root, written);
      ASSERT_TRUE(found);
      EXPECT_EQ(testing::read_text(found->path), *c.becomes);
      EXPECT_EQ(cover_file_count(library.root), covers_before + 1);
    } else {
      EXPECT_EQ(t.kept_cover(), kOriginalCover);
      EXPECT_EQ(t.kept_fit(), "crop");
      EXPECT_EQ(cover_file_count(library.root), covers_before);
    }

    auto undone = library_undo(library, std::nullopt);
    ASSERT_TRUE(undone) << undone.error().display();
    ASSERT_TRUE(undone->outcome);
    EXPECT_EQ(undone->outcome->kind, UndoOutcome::Kind::applied);
    EXPECT_EQ(t.fixture.scalar("SELECT count(*) FROM books"), 2);
    EXPECT_EQ(t.kept_cover(), kOriginalCover);
    EXPECT_EQ(t.kept_fit(), "crop");
  }
}

TEST(MergeCover, PickedBookWithAStoredCoverPreparesNothing) {
  CoverScene t;
  t.other_file(fb2_book(testing::kPng1x1));
  t.fixture.exec(fmt::format("UPDATE books SET cover = '{}' WHERE id = {}", std::string(64, 'c'), t.other));
  EXPECT_FALSE(merge_cover_image_prepare(t.fixture.library(), {t.kept, t.other}, BookMergePick{.cover = 1}));
  EXPECT_FALSE(merge_cover_image_prepare(t.fixture.library(), {t.kept, t.other}, BookMergePick{.cover = 0}));
  EXPECT_FALSE(merge_cover_image_prepare(t.fixture.library(), {t.kept, t.other}, BookMergePick{.cover = 2}));
  EXPECT_FALSE(merge_cover_image_prepare(t.fixture.library(), {t.kept, 999}, BookMergePick{.cover = 1}));
}

TEST(MergeCover, FailedMergeRemovesTheCoverFileItWrote) {
  CoverScene t;
  t.other_file(fb2_book(testing::kPng2x1));
  auto prepared = merge_cover_image_prepare(t.fixture.library(), {t.kept, t.other}, BookMergePick{.cover = 1});
  ASSERT_TRUE(prepared);
  // Another book already names a picture: a failed merge must not remove it.
  const std::string shared = sha256_of(testing::kPng1x1);
  testing::write_text(covers_folder(t.fixture.library().root) / shared.substr(0, 2) / (shared + ".png"),
                      testing::kPng1x1);
  t.fixture.exec("CREATE TRIGGER refuse BEFORE DELETE ON books BEGIN SELECT RAISE(ABORT, 'disk trouble'); END");

  auto merged = book_merge(t.fixture.library(), t.history, {t.kept, t.other}, BookMergePick{.cover = 1}, prepared);
  ASSERT_FALSE(merged);
  EXPECT_FALSE(find_cover_file(t.fixture.library().root, sha256_of(testing::kPng2x1)));
  EXPECT_EQ(t.kept_cover(), kOriginalCover);

  auto again = book_merge(t.fixture.library(), t.history, {t.kept, t.other}, BookMergePick{.cover = 1},
                          MergeCoverImage{testing::kPng1x1, "image/png"});
  ASSERT_FALSE(again);
  EXPECT_TRUE(find_cover_file(t.fixture.library().root, shared));  // it was there before this merge
}

}  // namespace
}  // namespace tarno::query
