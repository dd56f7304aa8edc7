#include "import/lookup_apply.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "records/book_record_test_support.h"
#include "edit/cover_files.h"
#include "edit/cover_test_images.h"
#include "records/layout.h"
#include "opening/rename_journal.h"
#include "undo/undo_redo.h"
#include "records/write_meta.h"

namespace tarno::import {
using namespace ::tarno::book;
using namespace ::tarno::store;
using namespace ::tarno::records;
using namespace ::tarno::edit;
using namespace ::tarno::opening;
using namespace ::tarno::undo;
}  // namespace tarno::import

namespace tarno::import {
namespace {

using testing::LibraryFixture;

const LookupSource kRun{"org.example.books", "2024-05-06T07:08:09.010Z"};
const LookupSource kOwn{"net.other", "2024-06-07T08:09:10.011Z"};

struct LookupFixture : LibraryFixture {
  std::int64_t book_by(std::string_view title, std::string_view author) {
    const auto id = add_book(title);
    auto stored = read_book_meta(db(), id);
    EXPECT_TRUE(stored.has_value());
    BookMeta edited = *stored;
    edited.people = {{std::string(author), "author", std::nullopt}};
    auto w = write_book_meta(db(), id, *stored, edited, false, std::nullopt);
    EXPECT_TRUE(w.has_value()) << w.error().display();
    return id;
  }
  std::string provenance(std::int64_t book, std::string_view field) {
    auto st =
        db().prepare("SELECT json_array(source, source_id, at) FROM provenance WHERE book_id = ?1 AND field = ?2");
    EXPECT_TRUE(st.has_value());
    st->bind(1, book).bind(2, field);
    auto row = st->step();
    return row && *row ? st->column_text(0) : "none";
  }
  std::int64_t revision(std::int64_t book) {
    return scalar(fmt::format("SELECT revision FROM books WHERE id = {}", book));
  }
  std::size_t cover_files() {
    std::size_t n = 0;
    std::error_code ec;
    const auto folder = covers_folder(library().root);
    if (!std::filesystem::exists(folder)) return 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder, ec)) n += entry.is_regular_file();
    return n;
  }
};

LookupApplyItem title_item(std::int64_t book, std::string title) {
  LookupApplyItem item;
  item.book = book;
  item.fields.title = std::move(title);
  return item;
}

TEST(LookupResultsApply, FieldsCoversAndNamesInOneUndoableChange) {
  LookupFixture fx;
  ASSERT_TRUE(fx.ok());
  const std::int64_t one = fx.book_by("Old One", "Leo Tolstoy");
  const std::int64_t two = fx.book_by("Old Two", "Anton Chekhov");
  fx.library().archive_needs_writing = false;
  const std::int64_t two_rev = fx.revision(two);

  LookupApplyItem first = title_item(one, "New One");
  first.fields.publisher = std::optional<std::string>("Publisher");
  first.names = {{" leo TOLSTOY ", "Лев Толстой", "ru"}, {"Nobody Here", "Никто", std::nullopt}};
  LookupApplyItem second;  // only a cover, with its own source
  second.book = two;
  second.cover = LookupCover{testing::kPng1x1, "image/png"};
  second.source = kOwn;
  LookupApplyItem gone = title_item(9999, "Deleted meanwhile");
  LookupApplyItem again = title_item(one, "Newer One");  // a second item of the same book

  auto got = lookup_results_apply(fx.library(), fx.library().undo(), kRun, {first, second, gone, again});
  ASSERT_TRUE(got.has_value()) << got.error().display();
  ASSERT_TRUE(got->command.has_value());
  ASSERT_EQ(got->changed.size(), 2u);
  EXPECT_EQ(got->changed[0].book_id, one);
  EXPECT_EQ(got->changed[1].book_id, two);
  EXPECT_EQ(got->changed[1].revision, two_rev + 1);

  auto meta = read_book_meta(fx.db(), one);
  ASSERT_TRUE(meta.has_value());
  EXPECT_EQ(meta->title, "Newer One");
  EXPECT_EQ(meta->publisher, "Publisher");
  const std::string run_entry = R"(["addon","org.example.books","2024-05-06T07:08:09.010Z"])";
  EXPECT_EQ(fx.provenance(one, "title"), run_entry);
  EXPECT_EQ(fx.provenance(one, "publisher"), run_entry);
  EXPECT_EQ(fx.provenance(one, "cover"), "none");
  EXPECT_EQ(fx.provenance(two, "cover"), R"(["addon","net.other","2024-06-07T08:09:10.011Z"])");
  EXPECT_EQ(fx.provenance(two, "title"), "none");
  EXPECT_EQ(fx.text(fmt::format("SELECT cover FROM books WHERE id = {}", two))->size(), 64u);
  EXPECT_EQ(fx.text("SELECT json_array(name, language) FROM author_names"), R"(["Лев Толстой","ru"])");
  EXPECT_TRUE(fx.library().archive_needs_writing);

  const UndoEntry& entry = fx.library().undo().undo.back();
  EXPECT_EQ(entry.action, UndoAction::book_info);
  EXPECT_EQ(entry.books.size(), 2u);
  ASSERT_EQ(entry.steps.size(), 1u);
  EXPECT_NE(std::get_if<undo_step::AuthorNamesAdded>(&entry.steps[0]), nullptr);

  auto undone = library_undo(fx.library(), std::nullopt);
  ASSERT_TRUE(undone.has_value()) << undone.error().display();
  auto restored = read_book_meta(fx.db(), one);
  ASSERT_TRUE(restored.has_value());
  EXPECT_EQ(restored->title, "Old One");
  EXPECT_FALSE(restored->publisher.has_value());
  EXPECT_EQ(fx.scalar("SELECT count(*) FROM author_names"), 0);
  EXPECT_EQ(fx.text(fmt::format("SELECT cover FROM books WHERE id = {}", two)), std::nullopt);
}

TEST(LookupResultsApply, SameCoverAndUnmatchedNamesChangeNothing) {
  LookupFixture fx;
  ASSERT_TRUE(fx.ok());
  const std::int64_t book = fx.book_by("Title", "Leo Tolstoy");
  LookupApplyItem item;
  item.book = book;
  item.cover = LookupCover{testing::kPng1x1, "image/png"};
  auto first = lookup_results_apply(fx.library(), fx.library().undo(), kRun, {item});
  ASSERT_TRUE(first.has_value()) << first.error().display();
  ASSERT_EQ(first->changed.size(), 1u);
  const std::int64_t rev = fx.revision(book);
  fx.exec(fmt::format("DELETE FROM provenance WHERE book_id = {}", book));

  item.names = {{"Someone Else", "Другой", std::nullopt}};
  auto second = lookup_results_apply(fx.library(), fx.library().undo(), kRun, {item});
  ASSERT_TRUE(second.has_value()) << second.error().display();
  EXPECT_FALSE(second->command.has_value());
  EXPECT_TRUE(second->changed.empty());
  EXPECT_EQ(fx.revision(book), rev);
  EXPECT_EQ(fx.provenance(book, "cover"), "none");
  EXPECT_EQ(fx.library().undo().undo.size(), 1u);
  EXPECT_EQ(fx.cover_files(), 1u);
}

TEST(LookupResultsApply, RefusalsWriteNothing) {
  struct Case {
    const char* name;
    LookupSource run;
    std::optional<LookupSource> own;
    std::optional<LookupCover> cover;
    std::optional<int> rating;
    std::string error;
  };
  std::string too_big(20'000'001, '\0');
  too_big.replace(0, testing::kPng1x1.size(), testing::kPng1x1);
  const std::vector<Case> cases = {
      {"empty label in the run's add-on id",
       {"org..example", kRun.at},
       {},
       {},
       {},
       "library.invalid: not an add-on id"},
      {"item's own add-on id", kRun, LookupSource{"Upper.Case", kRun.at}, {}, {}, "library.invalid: not an add-on id"},
      {"30th of February", {kRun.addon, "2024-02-30T00:00:00.000Z"}, {}, {}, {}, "library.invalid: not a time"},
      {"time without milliseconds",
       kRun,
       LookupSource{kOwn.addon, "2024-02-03T00:00:00Z"},
       {},
       {},
       "library.invalid: not a time"},
      {"rating out of range", kRun, {}, {}, 11, "library.invalid: rating out of range"},
      {"cover too big", kRun, {}, LookupCover{too_big, "image/png"}, {}, "library.cover_too_big"},
      {"cover of two bytes", kRun, {}, LookupCover{"\xFF\xD8", "image/jpeg"}, {}, "library.cover_unsupported"},
      {"gif cover", kRun, {}, LookupCover{"GIF89a....", "image/gif"}, {}, "library.cover_unsupported"},
      {"declared type differs", kRun, {}, LookupCover{testing::kPng1x1, "image/jpeg"}, {}, "library.cover_unsupported"},
  };
  LookupFixture fx;
  ASSERT_TRUE(fx.ok());
  const std::int64_t book = fx.book_by("Title", "Author");
  const std::int64_t rev = fx.revision(book);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LookupApplyItem ok = title_item(book, "Changed");
    ok.cover = LookupCover{testing::kPng2x1, "image/png"};
    LookupApplyItem bad = title_item(book, "Changed");
    bad.source = c.own;
    bad.cover = c.cover;
    if (c.rating) bad.fields.rating = std::optional<int>(*c.rating);
    auto got = lookup_results_apply(fx.library(), fx.library().undo(), c.run, {ok, bad});
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().display(), c.error);
    EXPECT_EQ(fx.revision(book), rev);
    EXPECT_EQ(fx.cover_files(), 0u);
  }
  EXPECT_TRUE(fx.library().undo().undo.empty());
}

TEST(LookupResultsApply, AllBooksGoneRemovesTheNewCoverFiles) {
  LookupFixture fx;
  ASSERT_TRUE(fx.ok());
  const std::int64_t kept = fx.book_by("Has a cover", "A");
  LookupApplyItem existing;
  existing.book = kept;
  existing.cover = LookupCover{testing::kPng1x1, "image/png"};
  ASSERT_TRUE(lookup_results_apply(fx.library(), fx.library().undo(), kRun, {existing}).has_value());
  ASSERT_EQ(fx.cover_files(), 1u);

  LookupApplyItem same = existing;  // its file existed before: never removed
  same.book = 9998;
  LookupApplyItem fresh;
  fresh.book = 9999;
  fresh.cover = LookupCover{testing::kPng2x1, "image/png"};
  auto got = lookup_results_apply(fx.library(), fx.library().undo(), kRun, {same, fresh});
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().code(), "library.book_not_found");
  EXPECT_EQ(fx.cover_files(), 1u);
  EXPECT_EQ(fx.library().undo().undo.size(), 1u);
}

TEST(LookupResultsApply, HostileNamesBecomeSafeFileNames) {
  LookupFixture fx;
  ASSERT_TRUE(fx.ok());
  const std::int64_t book = fx.book_by("Plain", "Plain Author");
  fx.add_file(book, "Plain Author/Plain.epub");
  ASSERT_TRUE(set_keep_in_order(fx.library(), true).has_value());
  fx.exec("DELETE FROM rename_jobs");

  struct Case {
    const char* name;
    std::string title, author, series;
  };
  const std::vector<Case> cases = {
      {"parent folders", "../../etc/passwd", "..", ".."},
      {"separators", "a/b\\c", "/root/x", "s/t"},
      {"control characters", std::string("Ti\x01tle\n\x7f"), std::string("Au\x1b[31mthor"), std::string("Se\tries")},
  };
  std::size_t placed = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LookupApplyItem item = title_item(book, c.title);
    item.fields.authors = std::vector<Contributor>{{c.author, "author", std::nullopt}};
    item.fields.series = std::vector<SeriesRef>{{c.series, 1.0}};
    auto got = lookup_results_apply(fx.library(), fx.library().undo(), kRun, {item});
    ASSERT_TRUE(got.has_value()) << got.error().display();
    EXPECT_EQ(fx.scalar("SELECT count(*) FROM rename_jobs"), 1);
    auto meta = read_book_meta(fx.db(), book);
    ASSERT_TRUE(meta.has_value());
    auto place = book_file_stem(book_place_source(*meta), fx.library().fallback_names);
    if (!place) continue;  // no usable name: the file stays where it is
    ++placed;
    std::vector<std::string> parts = place->folders;
    parts.push_back(place->stem);
    for (const std::string& part : parts) {
      SCOPED_TRACE(part);
      EXPECT_FALSE(part.empty());
      EXPECT_NE(part, ".");
      EXPECT_NE(part, "..");
      EXPECT_EQ(part.find_first_of("/\\"), std::string::npos);
      for (unsigned char ch : part) EXPECT_GE(ch, 0x20);
      EXPECT_EQ(part.find('\x7f'), std::string::npos);
    }
  }
  EXPECT_GE(placed, 2u);
}

}  // namespace
}  // namespace tarno::import
