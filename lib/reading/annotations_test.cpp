#include "reading/annotations.h"

#include <gtest/gtest.h>

#include "records/book_record_test_support.h"
#include "records/undo.h"
#include "store/time_text.h"

namespace tarno::reading {
namespace {

using testing::LibraryFixture;

TEST(AnnotationText, LineClean) {
  struct Case {
    const char* name;
    std::string text;
    std::size_t limit;
    std::string expected;
  };
  const std::string zwsp = "\xE2\x80\x8B";
  const Case cases[] = {
      {"runs and invisible", "  a\n\n b" + zwsp + " c  ", 4000, "a b c"},
      {"zero width joins", "a" + zwsp + "b", 4000, "ab"},
      {"tabs and controls",
       "a\t\x01\x7F"
       "b",
       4000, "a b"},
      {"nbsp is white space",
       "a\xC2\xA0"
       "b",
       4000, "a b"},
      {"cut at the limit", std::string(4001, 'x'), 4000, std::string(4000, 'x')},
      {"pending space at the limit ends the text", std::string(3999, 'x') + " yz", 4000, std::string(3999, 'x')},
      {"composed to NFC", "e\xCC\x81", 10, "\xC3\xA9"},
      {"broken bytes become replacement", "a\xFF", 10, "a\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(annotation_line_clean(c.text, c.limit), c.expected);
  }
}

TEST(AnnotationText, NoteClean) {
  EXPECT_EQ(annotation_text_clean("one\r\ntwo\r\n\tthree\r"), "one\ntwo\n\tthree");
  EXPECT_EQ(annotation_text_clean(" \xE2\x80\x8B \xEF\xBB\xBF "), "");
  EXPECT_EQ(annotation_text_clean("a\x02"
                                  "b"),
            "ab");
  std::string long_note(9000, 'n');
  EXPECT_EQ(annotation_text_clean(long_note).size(), 8000u);
}

TEST(AnnotationText, PositionAndKeyChecks) {
  EXPECT_EQ(*annotation_cfi_check(std::nullopt), std::nullopt);
  EXPECT_EQ(*annotation_cfi_check(std::string("   ")), std::nullopt);
  EXPECT_EQ(*annotation_cfi_check(" epubcfi(/6/4) "), "epubcfi(/6/4)");
  EXPECT_TRUE(annotation_cfi_check(std::string(2048, 'c')).has_value());
  auto long_cfi = annotation_cfi_check(std::string(2049, 'c'));
  ASSERT_FALSE(long_cfi.has_value());
  EXPECT_EQ(long_cfi.error().display(), "library.invalid: annotation cfi");
  EXPECT_FALSE(annotation_cfi_check(std::string("a\tb")).has_value());
  EXPECT_TRUE(annotation_external_key_check(std::string(256, 'k')).has_value());
  auto long_key = annotation_external_key_check(std::string(257, 'k'));
  ASSERT_FALSE(long_key.has_value());
  EXPECT_EQ(long_key.error().display(), "library.invalid: annotation external key");
}

TEST(AnnotationText, ColourAndSourceWords) {
  EXPECT_EQ(annotation_color_parse("SAGE "), "sage");
  EXPECT_EQ(annotation_color_parse("purple"), "amber");
  EXPECT_EQ(annotation_source_parse("KOBO"), "kobo");
  EXPECT_EQ(annotation_source_parse("paper"), "reader");
}

class AnnotationStore : public ::testing::Test {
 protected:
  LibraryFixture lib;
  std::int64_t book = lib.add_book("Book");
  std::int64_t revision() { return lib.scalar(fmt::format("SELECT revision FROM books WHERE id = {}", book)); }
  NewAnnotation highlight(std::string excerpt = "Some words") {
    NewAnnotation a;
    a.text_excerpt = std::move(excerpt);
    return a;
  }
};

TEST_F(AnnotationStore, InsertUpdateDeleteEachRecordOneUndoEntry) {
  const auto file = lib.add_file(book, "b.epub");
  const auto other_book = lib.add_book("Other");
  const auto other_file = lib.add_file(other_book, "o.epub");
  const std::int64_t start = revision();
  const std::string modified = *lib.text(fmt::format("SELECT modified_at FROM books WHERE id = {}", book));
  NewAnnotation a = highlight("  Some \n words ");
  a.file_id = file;
  a.created_at = "2024-05-01T12:30:00.000Z";
  a.color = "rose";
  auto added = annotation_insert(lib.library(), book, a);
  ASSERT_TRUE(added.has_value()) << added.error().display();
  ASSERT_TRUE(added->annotation && added->command);
  EXPECT_EQ(added->annotation->text_excerpt, "Some words");
  EXPECT_EQ(added->annotation->file_id, file);
  EXPECT_EQ(added->annotation->created_at, "2024-05-01T12:30:00.000Z");
  EXPECT_EQ(added->annotation->updated_at, "2024-05-01T12:30:00.000Z");
  EXPECT_EQ(added->changed, (std::vector<std::pair<std::int64_t, std::int64_t>>{{book, start + 1}}));
  const std::int64_t id = added->annotation->id;

  a.file_id = other_file;  // another book's file is not kept
  a.created_at = "2024-05-01T12:30:00+02:00";
  auto second = annotation_insert(lib.library(), book, a);
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->annotation->file_id, std::nullopt);
  EXPECT_TRUE(store::is_utc_timestamp(second->annotation->created_at));
  EXPECT_NE(second->annotation->created_at, "2024-05-01T12:30:00+02:00");

  auto same = annotation_update(lib.library(), id, AnnotationPatch{std::nullopt, std::nullopt, "rose"});
  ASSERT_TRUE(same.has_value());
  EXPECT_FALSE(same->command);
  EXPECT_TRUE(same->changed.empty());
  EXPECT_EQ(revision(), start + 2);

  auto changed = annotation_update(lib.library(), id, AnnotationPatch{"a note", "  ", "sage"});
  ASSERT_TRUE(changed.has_value()) << changed.error().display();
  EXPECT_TRUE(changed->command);
  EXPECT_EQ(changed->annotation->note, "a note");
  EXPECT_EQ(changed->annotation->color, "sage");
  EXPECT_EQ(changed->annotation->cfi, std::nullopt);
  auto stored = get_annotation(lib.db(), id);
  ASSERT_TRUE(stored && *stored);
  EXPECT_EQ(**stored, *changed->annotation);

  auto gone = annotation_delete(lib.library(), id);
  ASSERT_TRUE(gone.has_value());
  EXPECT_TRUE(gone->command);
  EXPECT_EQ(revision(), start + 4);
  EXPECT_EQ(*lib.text(fmt::format("SELECT modified_at FROM books WHERE id = {}", book)), modified);
  EXPECT_TRUE(lib.library().archive_needs_writing);
  auto again = annotation_delete(lib.library(), id);
  ASSERT_TRUE(again.has_value());
  EXPECT_FALSE(again->command);
  auto missing = annotation_update(lib.library(), id, AnnotationPatch{"x", std::nullopt, std::nullopt});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().code(), "library.book_not_found");
}

TEST_F(AnnotationStore, RefusalsStoreNothing) {
  struct Case {
    const char* name;
    std::int64_t book_id;
    NewAnnotation annotation;
    const char* error;
  };
  NewAnnotation blank;
  blank.text_excerpt = "  \n ";
  NewAnnotation bad_cfi;
  bad_cfi.text_excerpt = "x";
  bad_cfi.cfi = "a\nb";
  NewAnnotation bad_key;
  bad_key.text_excerpt = "x";
  bad_key.external_key = std::string(300, 'k');
  const Case cases[] = {
      {"empty", book, blank, "library.invalid: empty annotation"},
      {"cfi", book, bad_cfi, "library.invalid: annotation cfi"},
      {"key", book, bad_key, "library.invalid: annotation external key"},
      {"no book", book + 99, highlight(), "library.book_not_found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = annotation_insert(lib.library(), c.book_id, c.annotation);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().display(), c.error);
  }
  EXPECT_EQ(lib.scalar("SELECT count(*) FROM annotations"), 0);
  blank.note = "only a note";
  auto note_only = annotation_insert(lib.library(), book, blank);
  ASSERT_TRUE(note_only.has_value());
  EXPECT_EQ(note_only->annotation->text_excerpt, "");
  auto emptied =
      annotation_update(lib.library(), note_only->annotation->id, AnnotationPatch{"", std::nullopt, std::nullopt});
  ASSERT_FALSE(emptied.has_value());
  EXPECT_EQ(emptied.error().display(), "library.invalid: empty annotation");
  EXPECT_EQ(lib.scalar("SELECT count(*) FROM annotations WHERE note = 'only a note'"), 1);
}

TEST_F(AnnotationStore, TooManyAnnotations) {
  lib.exec(
      fmt::format("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 4999) "
                  "INSERT INTO annotations(book_id, text_excerpt, created_at, updated_at) "
                  "SELECT {}, 'x', 't', 't' FROM n",
                  book));
  ASSERT_TRUE(annotation_insert(lib.library(), book, highlight()).has_value());
  auto refused = annotation_insert(lib.library(), book, highlight());
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().display(), "library.invalid: too many annotations");
  EXPECT_EQ(lib.scalar("SELECT count(*) FROM annotations"), 5000);
}

TEST_F(AnnotationStore, ReadOnlyLibraryIsRefusedFirst) {
  lib.library().read_only = store::ReadOnlyState::reason;
  auto r = annotation_insert(lib.library(), book, highlight());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().code(), "library.read_only");
}

TEST_F(AnnotationStore, ReadsOrderCountsAndOldLibraries) {
  lib.exec("PRAGMA ignore_check_constraints = ON");  // rows as another tool may have left them
  lib.exec(
      fmt::format("INSERT INTO annotations(id, book_id, text_excerpt, color, source, created_at, updated_at) VALUES "
                  "(7, {0}, 'b', 'ROSE ', 'Kindle', 't1', 't1'), (3, {0}, 'a', 'odd', 'paper', 't1', 't1'),"
                  "(9, {0}, 'c', 'sage', 'reader', 't0', 't0')",
                  book));
  lib.exec("PRAGMA ignore_check_constraints = OFF");
  auto list = annotations_of_book(lib.db(), book);
  ASSERT_TRUE(list.has_value());
  ASSERT_EQ(list->size(), 3u);
  EXPECT_EQ((*list)[0].id, 9);
  EXPECT_EQ((*list)[1].id, 3);
  EXPECT_EQ((*list)[1].color, "amber");
  EXPECT_EQ((*list)[1].source, "reader");
  EXPECT_EQ((*list)[2].color, "rose");
  EXPECT_EQ((*list)[2].source, "kindle");
  const auto empty_book = lib.add_book("Empty");
  auto counts = annotation_counts_read(lib.db(), {empty_book, book, 999});
  ASSERT_TRUE(counts.has_value());
  EXPECT_EQ(*counts, (std::map<std::int64_t, std::int64_t>{{book, 3}}));
  const auto file = lib.add_file(book, "x.epub");
  EXPECT_EQ(*file_book_lookup(lib.db(), file), book);
  EXPECT_EQ(*file_book_lookup(lib.db(), file + 5), std::nullopt);

  lib.exec("DROP TABLE annotations");
  EXPECT_TRUE(annotations_of_book(lib.db(), book)->empty());
  EXPECT_EQ(*get_annotation(lib.db(), 7), std::nullopt);
  EXPECT_TRUE(annotation_counts_read(lib.db(), {book})->empty());
}

}  // namespace
}  // namespace tarno::reading
