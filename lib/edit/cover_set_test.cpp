#include "edit/cover_set.h"

#include <gtest/gtest.h>

#include "records/book_record_test_support.h"
#include "edit/cover_files.h"
#include "edit/cover_test_images.h"

namespace tarno::edit {
using namespace ::tarno::book;
using namespace ::tarno::store;
using namespace ::tarno::records;
using namespace ::tarno::opening;
}  // namespace tarno::edit

namespace tarno::edit {
namespace {

namespace fs = std::filesystem;
using testing::LibraryFixture;

struct CoverFixture : LibraryFixture {
  std::int64_t revision(std::int64_t id) { return scalar(fmt::format("SELECT revision FROM books WHERE id = {}", id)); }
  std::optional<std::string> column(std::string_view name, std::int64_t id) {
    return text(fmt::format("SELECT {} FROM books WHERE id = {}", name, id));
  }
  std::int64_t provenance_rows(std::int64_t id) {
    return scalar(fmt::format("SELECT count(*) FROM provenance WHERE book_id = {} AND field = 'cover'", id));
  }
};

std::string write_cover(Library& library, const std::string& bytes) {
  auto w = book_cover_file_write(library, bytes, "image/png");
  EXPECT_TRUE(w.has_value()) << w.error().display();
  return w ? w->key : std::string();
}

TEST(BookCoverSet, SetReplaceClearKeepsFilesWhileHistoryNeedsThem) {
  CoverFixture fx;
  ASSERT_TRUE(fx.ok());
  const auto book = fx.add_book("Covered");
  const std::string first = write_cover(fx.library(), testing::kPng1x1);
  UndoHistory history;

  auto set = book_cover_set(fx.library(), history, book, first);
  ASSERT_TRUE(set.has_value()) << set.error().display();
  ASSERT_EQ(set->changed.size(), 1u);
  EXPECT_EQ(set->changed[0], (ChangedBook{book, 2, BookChangeKind::changed}));
  EXPECT_EQ(fx.column("cover", book), first);
  EXPECT_EQ(fx.text(fmt::format("SELECT source FROM provenance WHERE book_id = {} AND field = 'cover'", book)), "user");
  EXPECT_NE(fx.column("modified_at", book), "2024-01-01T00:00:00.000Z");
  EXPECT_EQ(history.undo.back().action, UndoAction::cover);
  EXPECT_TRUE(fx.library().archive_needs_writing);

  // Each cover is written just before the change that names it: a file
  // written earlier and named by nothing would be swept by that change.
  const std::string second = write_cover(fx.library(), testing::kPng2x1);
  auto replaced = book_cover_set(fx.library(), history, book, second);
  ASSERT_TRUE(replaced.has_value());
  EXPECT_EQ(history.undo.size(), 2u);
  EXPECT_EQ(history.undo.back().books[0].before.cover, first);
  EXPECT_EQ(history.undo.back().books[0].after.cover, second);
  EXPECT_TRUE(find_cover_file(fx.library().root, first)) << "the undo history still names the old cover";

  auto cleared = book_cover_set(fx.library(), history, book, std::nullopt);
  ASSERT_TRUE(cleared.has_value());
  EXPECT_EQ(fx.column("cover", book), std::nullopt);
  EXPECT_EQ(fx.provenance_rows(book), 0);
  EXPECT_TRUE(find_cover_file(fx.library().root, second));

  // Once the history forgets the steps, the next change sweeps both files.
  history.undo.clear();
  auto again = book_cover_set(fx.library(), history, book, std::nullopt);
  ASSERT_TRUE(again.has_value());
  EXPECT_FALSE(again->command.has_value());
  EXPECT_FALSE(find_cover_file(fx.library().root, first));
  EXPECT_FALSE(find_cover_file(fx.library().root, second));
}

TEST(BookCoverSet, WhatEachCallWrites) {
  const std::string key_a(64, 'a'), key_b(64, 'b');
  struct Case {
    const char* name;
    std::optional<std::string> stored;
    std::optional<std::string> fit;
    bool provenance_before;
    std::optional<std::string> requested;
    bool bumps;
    bool recorded;                  // an undo entry: the snapshot (provenance included) changed
    std::int64_t provenance_after;  // rows for "cover"
    std::optional<std::string> source_after;
  };
  const std::vector<Case> cases = {
      {"same cover, no fit: nothing", key_a, std::nullopt, true, key_a, false, false, 1, "file"},
      {"same cover with crop: fit cleared, provenance kept", key_a, "crop", true, key_a, true, true, 1, "file"},
      {"other cover: user provenance", key_a, std::nullopt, true, key_b, true, true, 1, "user"},
      {"clear without cover still drops provenance",
       std::nullopt,
       std::nullopt,
       true,
       std::nullopt,
       false,
       true,
       0,
       {}},
      {"clear a cover", key_a, "crop", false, std::nullopt, true, true, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CoverFixture fx;
    ASSERT_TRUE(fx.ok());
    const auto book = fx.add_book("B");
    auto st = fx.db().prepare("UPDATE books SET cover = ?2, cover_fit = ?3 WHERE id = ?1");
    ASSERT_TRUE(st.has_value());
    st->bind(1, book).bind(2, c.stored).bind(3, c.fit);
    ASSERT_TRUE(st->run().has_value());
    if (c.provenance_before) {
      fx.exec(fmt::format("INSERT INTO provenance(book_id, field, source) VALUES ({}, 'cover', 'file')", book));
    }
    UndoHistory history;
    const auto before = fx.revision(book);

    auto r = book_cover_set(fx.library(), history, book, c.requested);
    ASSERT_TRUE(r.has_value()) << r.error().display();
    EXPECT_EQ(fx.revision(book), before + (c.bumps ? 1 : 0));
    EXPECT_EQ(r->command.has_value(), c.recorded);
    EXPECT_EQ(fx.column("cover_fit", book), std::nullopt);
    EXPECT_EQ(fx.column("cover", book), c.requested);
    EXPECT_EQ(fx.provenance_rows(book), c.provenance_after);
    if (c.source_after) {
      EXPECT_EQ(fx.text(fmt::format("SELECT source FROM provenance WHERE book_id = {} AND field = 'cover'", book)),
                c.source_after);
    }
  }
}

TEST(BookCoverSet, RefusalsAndUnknownBooks) {
  CoverFixture fx;
  ASSERT_TRUE(fx.ok());
  const auto book = fx.add_book("B");
  UndoHistory history;
  auto unknown = book_cover_set(fx.library(), history, 4242, std::string(64, 'a'));
  ASSERT_TRUE(unknown.has_value());
  EXPECT_TRUE(unknown->changed.empty());

  struct Case {
    const char* name;
    std::string cover;
  };
  for (const Case& c :
       std::vector<Case>{{"path", "../../etc/passwd"}, {"upper case", std::string(64, 'A')}, {"short", "abc"}}) {
    SCOPED_TRACE(c.name);
    auto r = book_cover_set(fx.library(), history, book, c.cover);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().display(), "library.invalid: bad cover key");
  }
  library_set_read_only(fx.library(), "test");
  auto refused = book_cover_set(fx.library(), history, book, std::nullopt);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code(), "library.read_only");
  EXPECT_TRUE(history.undo.empty());
}

TEST(BookCoverFit, CropOnlyWithOwnCoverAndOnlyWhenItChanges) {
  CoverFixture fx;
  ASSERT_TRUE(fx.ok());
  const auto bare = fx.add_book("No cover");
  const auto covered = fx.add_book("Covered");
  UndoHistory history;
  ASSERT_TRUE(book_cover_set(fx.library(), history, covered, write_cover(fx.library(), testing::kPng1x1)));

  struct Case {
    const char* name;
    std::int64_t book;
    bool crop;
    std::size_t changed;
    std::optional<std::string> fit_after;
  };
  const Case cases[] = {
      {"no own cover: flag never stored", bare, true, 0, std::nullopt},
      {"crop a covered book", covered, true, 1, "crop"},
      {"crop again: nothing", covered, true, 0, "crop"},
      {"back to whole", covered, false, 1, std::nullopt},
      {"whole again: nothing", covered, false, 0, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto entries = history.undo.size();
    auto fit = book_cover_fit(fx.library(), history, c.book, c.crop);
    ASSERT_TRUE(fit.has_value()) << fit.error().display();
    EXPECT_EQ(fit->changed.size(), c.changed);
    EXPECT_EQ(fit->command.has_value(), c.changed == 1);
    EXPECT_EQ(history.undo.size(), entries + c.changed);
    EXPECT_EQ(fx.column("cover_fit", c.book), c.fit_after);
  }
  EXPECT_EQ(history.undo.back().action, UndoAction::cover);

  auto missing = book_cover_fit(fx.library(), history, 9999, true);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind, LibraryErrorKind::book_not_found);
}

TEST(CoverMediaType, BySignatureOnly) {
  struct Case {
    std::string bytes;
    std::string_view type;
  };
  const Case cases[] = {
      {testing::kPng1x1, "image/png"},
      {"\xFF\xD8\xFF", "image/jpeg"},
      {"\xFF\xD8", ""},
      {"RIFF1234WEBP", "image/webp"},
      {"RIFF1234WEB", ""},
      {"GIF89a", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(cover_media_type(c.bytes), c.type) << c.bytes.size();
}

}  // namespace
}  // namespace tarno::edit
