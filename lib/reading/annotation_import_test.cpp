#include "reading/annotation_import.h"

#include <gtest/gtest.h>

#include "records/book_record_test_support.h"

namespace tarno::reading {
namespace {

using testing::LibraryFixture;

IncomingAnnotation incoming(std::int64_t book, std::string excerpt, std::optional<std::string> key = std::nullopt) {
  IncomingAnnotation a;
  a.book_id = book;
  a.text_excerpt = std::move(excerpt);
  a.external_key = std::move(key);
  a.source = "kobo";
  return a;
}

TEST(ClippingKeys, MatchIgnoresCaseSpacesAndInvisibles) {
  EXPECT_EQ(annotation_match_key(annotation_line_clean("Hello  \tWorld\xE2\x80\x8B", 4000), "Two\nlines", ""),
            annotation_match_key("hello world", "two lines", ""));
  EXPECT_NE(annotation_match_key("hello", "a", ""), annotation_match_key("hello", "b", ""));
  EXPECT_EQ(annotation_match_key("\xCE\xA3", "", ""), annotation_match_key("\xCF\x83", "", ""));  // capital sigma
}

TEST(ClippingImport, DuplicatesLimitsAndUndo) {
  LibraryFixture lib;
  const auto book = lib.add_book("B");
  const auto other = lib.add_book("O");
  const auto trashed = lib.add_book("T");
  lib.exec(fmt::format("UPDATE books SET trashed_at = 't' WHERE id = {}", trashed));
  lib.exec(fmt::format(
      "INSERT INTO annotations(book_id, text_excerpt, created_at, updated_at) VALUES ({}, 'Stored Text', 't', 't')",
      book));
  IncomingAnnotation dated = incoming(book, "fresh", "k1");
  dated.created_at = "2024-05-01T12:30:00.000Z";
  dated.source = "pocketbook";
  IncomingAnnotation note_only = incoming(book, "  ");
  note_only.note = "just a note";
  std::vector<IncomingAnnotation> records = {
      dated,
      incoming(book, "again", "k1"),          // same key, same book: duplicate
      incoming(other, "again", "k1"),         // same key, another book: new
      incoming(book, "stored   text", "k9"),  // the stored text in other case and spacing: duplicate
      incoming(book, " \xE2\x80\x8B "),       // nothing to store: counted nowhere
      note_only,
      incoming(trashed, "gone"),  // trashed: counted nowhere
      incoming(999, "nobody"),
  };
  auto out = annotations_import(lib.library(), records);
  ASSERT_TRUE(out.has_value()) << out.error().display();
  EXPECT_EQ(out->imported, 3u);
  EXPECT_EQ(out->duplicates, 2u);
  EXPECT_EQ(out->books, 2u);
  ASSERT_TRUE(out->command);
  EXPECT_EQ(out->changed.size(), 2u);
  EXPECT_EQ(
      *lib.text(
          "SELECT created_at || ' ' || updated_at || ' ' || source FROM annotations WHERE text_excerpt = 'fresh'"),
      "2024-05-01T12:30:00.000Z 2024-05-01T12:30:00.000Z pocketbook");
  EXPECT_EQ(lib.library().undo().undo.back().action, records::UndoAction::clippings_import);

  auto again = annotations_import(lib.library(), records);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->imported, 0u);
  EXPECT_FALSE(again->command);
}

TEST(ClippingImport, ABadKeyRollsBackEverything) {
  LibraryFixture lib;
  const auto book = lib.add_book("B");
  std::vector<IncomingAnnotation> records;
  for (int i = 0; i < 100; ++i) records.push_back(incoming(book, fmt::format("line {}", i)));
  records.push_back(incoming(book, "bad", std::string(257, 'k')));
  auto out = annotations_import(lib.library(), records);
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error().display(), "library.invalid: annotation external key");
  EXPECT_EQ(lib.scalar("SELECT count(*) FROM annotations"), 0);
  EXPECT_TRUE(lib.library().undo().undo.empty());
}

TEST(ClippingImport, FillsUpToTheLimit) {
  LibraryFixture lib;
  const auto book = lib.add_book("B");
  lib.exec(fmt::format(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 4998) "
      "INSERT INTO annotations(book_id, text_excerpt, created_at, updated_at) SELECT {}, 'x' || i, 't', 't' FROM n",
      book));
  auto out = annotations_import(lib.library(), {incoming(book, "a"), incoming(book, "b"), incoming(book, "c")});
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->imported, 2u);
  EXPECT_EQ(out->duplicates, 0u);
}

TEST(ClippingImport, CandidatesAndEmptyReads) {
  LibraryFixture lib;
  const auto book = lib.add_book("B");
  lib.exec("INSERT INTO authors(name, name_key) VALUES ('Ann', 'ann'), ('Bo', 'bo')");
  lib.exec(
      fmt::format("INSERT INTO book_authors(book_id, author_id, role, position) VALUES ({0}, 1, 'author', 0), ({0}, 2, "
                  "'author', 1)",
                  book));
  const auto bare = lib.add_book("Bare");
  auto candidates = clipping_candidates_read(lib.db());
  ASSERT_TRUE(candidates.has_value()) << candidates.error().display();
  ASSERT_EQ(candidates->size(), 2u);
  for (const CandidateBook& c : *candidates) {
    if (c.id == book) {
      EXPECT_EQ(c.authors, (std::vector<std::string>{"Ann", "Bo"}));
    } else {
      EXPECT_EQ(c.id, bare);
      EXPECT_TRUE(c.authors.empty());
    }
  }
  EXPECT_TRUE(annotation_texts_read(lib.db(), {})->empty());
  lib.exec("DROP TABLE annotations");
  EXPECT_TRUE(annotation_external_keys_read(lib.db(), {book})->empty());
  EXPECT_EQ(*annotation_count_read(lib.db(), book), 0u);
}

}  // namespace
}  // namespace tarno::reading
