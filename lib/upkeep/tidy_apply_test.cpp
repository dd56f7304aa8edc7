#include "upkeep/tidy_apply.h"

#include <gtest/gtest.h>

#include "upkeep/tidy_check_test_support.h"
#include "undo/undo_redo.h"

namespace tarno::upkeep {
using namespace ::tarno::book;
using namespace ::tarno::store;
using namespace ::tarno::records;
using namespace ::tarno::opening;
using namespace ::tarno::undo;
}  // namespace tarno::upkeep

namespace tarno::upkeep {
namespace {

using testing::TidyFixture;
using tidy::MergeAuthors;
using tidy::MergeSeries;
using tidy::MergeTags;
using tidy::SplitAuthor;

std::string people_text(const std::vector<BookPerson>& list) {
  std::string out;
  for (const auto& p : list) out += fmt::format("{}/{}/{};", p.name, p.role, p.sort.value_or("-"));
  return out;
}

std::string series_text(const std::vector<BookSeriesRef>& list) {
  std::string out;
  for (const auto& s : list) out += s.name + (s.index ? fmt::format("#{}", *s.index) : "") + ";";
  return out;
}

std::string tags_text(const std::vector<std::string>& list) {
  std::string out;
  for (const auto& t : list) out += t + ";";
  return out;
}

TidyPlan sample_plan() {
  TidyPlan plan;
  plan.author_replacements["a"] = {{"Keep", "Keep, K."}};
  plan.author_replacements["ilf and petrov"] = {{"Ilya Ilf", "Ilf, Ilya"}, {"Evgeny Petrov", std::nullopt}};
  plan.tag_renames["sf"] = "Science Fiction";
  plan.series_renames["dune saga"] = "Dune";
  return plan;
}

TEST(TidyListRewrite, People) {
  struct Case {
    const char* name;
    std::vector<BookPerson> list;
    std::optional<std::string> expected;  // none: left alone
  };
  const std::vector<Case> cases = {
      {"no match", {{"Z", "author", "z"}}, std::nullopt},
      {"merged and kept in one role: kept once at the first place",
       {{"Other", "author", {}}, {"A", "author", {}}, {"keep", "author", "old"}},
       "Other/author/-;Keep/author/Keep, K.;"},
      {"two roles stay", {{"A", "author", {}}, {"Keep", "translator", {}}}, "Keep/author/Keep, K.;Keep/translator/-;"},
      {"split in order with the replaced role",
       {{"X", "author", {}}, {"ILF AND PETROV", "translator", "old"}},
       "X/author/-;Ilya Ilf/translator/Ilf, Ilya;Evgeny Petrov/translator/-;"},
  };
  const TidyPlan plan = sample_plan();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = tidy_people_rewrite(c.list, plan);
    ASSERT_EQ(got.has_value(), c.expected.has_value());
    if (got) {
      EXPECT_EQ(people_text(*got), *c.expected);
    }
  }
}

TEST(TidyListRewrite, TagsAndSeries) {
  const TidyPlan plan = sample_plan();
  EXPECT_FALSE(tidy_tags_rewrite({"zeta", "alpha"}, plan).has_value()) << "order of untouched tags is kept";
  auto tags = tidy_tags_rewrite({"zeta", "SF", "science fiction", "Alpha", "alp"}, plan);
  ASSERT_TRUE(tags.has_value());
  EXPECT_EQ(tags_text(*tags), "alp;Alpha;Science Fiction;zeta;");

  struct Case {
    const char* name;
    std::vector<BookSeriesRef> list;
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"no match", {{"Other", 1.0}}, std::nullopt},
      {"renamed keeping the number", {{"Other", {}}, {"Dune Saga", 2.0}}, "Other;Dune#2;"},
      {"collapse fills a missing number", {{"Dune", {}}, {"dune saga", 3.0}}, "Dune#3;"},
      {"collapse never overwrites a number", {{"Dune", 1.0}, {"Dune Saga", 3.0}}, "Dune#1;"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = tidy_series_rewrite(c.list, plan);
    ASSERT_EQ(got.has_value(), c.expected.has_value());
    if (got) {
      EXPECT_EQ(series_text(*got), *c.expected);
    }
  }
}

TEST(TidyChangesApply, OneUndoableChangeOfTheBooks) {
  TidyFixture fx;
  ASSERT_TRUE(fx.ok());
  const std::int64_t merged = fx.book_with("One", {{"Лев Толстой", "author", {}}, {"Leo Tolstoy", "author", {}}},
                                           {"zeta", "sf"}, {{"Dune", {}}, {"Dune Saga", 4.0}});
  const std::int64_t split = fx.book_with("Two", {{"Ilf and Petrov", "author", {}}});
  const std::int64_t trashed = fx.book_with("Three", {{"L. Tolstoy", "author", {}}});
  fx.exec(fmt::format("UPDATE books SET trashed_at = '2024-02-02T00:00:00.000Z' WHERE id = {}", trashed));
  const std::int64_t kept_only = fx.book_with("Four", {{"Leo Tolstoy", "author", {}}});
  const std::int64_t untouched = fx.book_with("Five", {{"Seven", "author", {}}}, {"zeta", "alpha"});
  fx.library().archive_needs_writing = false;
  auto before = read_book_meta(fx.db(), merged);
  ASSERT_TRUE(before.has_value());
  const std::int64_t kept_rev = fx.scalar(fmt::format("SELECT revision FROM books WHERE id = {}", kept_only));
  const std::int64_t untouched_rev = fx.scalar(fmt::format("SELECT revision FROM books WHERE id = {}", untouched));

  const std::vector<TidyChange> changes = {
      MergeAuthors{1, {2, 3}},
      SplitAuthor{4, {{"Ilya Ilf", 5}, {"Evgeny Petrov", std::nullopt}}},
      MergeTags{5, {3}},
      MergeSeries{5, {3}},
  };
  auto got = tidy_changes_apply(fx.library(), fx.library().undo(), changes, BookKind::book);
  ASSERT_TRUE(got.has_value()) << got.error().display();
  ASSERT_TRUE(got->command.has_value());

  auto after = read_book_meta(fx.db(), merged);
  ASSERT_TRUE(after.has_value());
  EXPECT_EQ(people_text(after->people), "Leo Tolstoy/author/Tolstoy, Leo;");
  EXPECT_EQ(series_text(after->series), "Dune#4;");
  EXPECT_EQ(tags_text(after->tags), "Science Fiction;zeta;");
  auto two = read_book_meta(fx.db(), split);
  ASSERT_TRUE(two.has_value());
  EXPECT_EQ(people_text(two->people), "Ilya Ilf/author/Ilf, Ilya;Evgeny Petrov/author/-;");
  auto three = read_book_meta(fx.db(), trashed);
  ASSERT_TRUE(three.has_value());
  EXPECT_EQ(people_text(three->people), "Leo Tolstoy/author/Tolstoy, Leo;");
  EXPECT_EQ(fx.text(fmt::format("SELECT source FROM provenance WHERE book_id = {} AND field = 'authors'", split)),
            "user");
  EXPECT_EQ(fx.scalar("SELECT count(*) FROM authors WHERE id IN (2, 3, 4)"), 3) << "name rows stay";
  EXPECT_EQ(fx.scalar("SELECT count(*) FROM book_authors WHERE author_id IN (2, 3, 4)"), 0);
  EXPECT_EQ(fx.text("SELECT name FROM author_names WHERE author_id = 1"), "Лев Толстой");

  // The kept author's books are reported for the added other name, with their revision unchanged.
  std::vector<std::pair<std::int64_t, std::int64_t>> reported;
  for (const ChangedBook& c : got->changed) {
    EXPECT_EQ(c.kind, BookChangeKind::changed);
    reported.emplace_back(c.book_id, c.revision);
  }
  const auto revision_of = [&](std::int64_t id) {
    return fx.scalar(fmt::format("SELECT revision FROM books WHERE id = {}", id));
  };
  const std::vector<std::pair<std::int64_t, std::int64_t>> expected = {{merged, revision_of(merged)},
                                                                       {split, revision_of(split)},
                                                                       {trashed, revision_of(trashed)},
                                                                       {kept_only, kept_rev}};
  EXPECT_EQ(reported, expected);
  EXPECT_EQ(revision_of(untouched), untouched_rev);
  EXPECT_TRUE(fx.library().archive_needs_writing);

  const UndoEntry& entry = fx.library().undo().undo.back();
  EXPECT_EQ(entry.action, UndoAction::edit);
  EXPECT_EQ(entry.books.size(), 3u);
  ASSERT_EQ(entry.steps.size(), 1u);
  const auto* names = std::get_if<undo_step::AuthorNamesAdded>(&entry.steps[0]);
  ASSERT_NE(names, nullptr);
  EXPECT_EQ(names->rows.size(), 1u);

  auto undone = library_undo(fx.library(), std::nullopt);
  ASSERT_TRUE(undone.has_value()) << undone.error().display();
  auto restored = read_book_meta(fx.db(), merged);
  ASSERT_TRUE(restored.has_value());
  EXPECT_TRUE(book_meta_equal(*restored, *before));
  EXPECT_EQ(fx.scalar("SELECT count(*) FROM author_names"), 0);
  EXPECT_EQ(fx.scalar("SELECT count(*) FROM book_authors WHERE author_id = 4"), 1);
}

TEST(TidyChangesApply, FailureOnTheLastBookLeavesEveryBookAsItWas) {
  TidyFixture fx;
  ASSERT_TRUE(fx.ok());
  const std::int64_t first = fx.book_with("One", {{"L. Tolstoy", "author", {}}});
  const std::int64_t last = fx.book_with("Two", {{"L. Tolstoy", "author", {}}});
  fx.exec(
      fmt::format("CREATE TEMP TRIGGER fail_provenance BEFORE INSERT ON provenance WHEN NEW.book_id = {} "
                  "BEGIN SELECT RAISE(ABORT, 'injected'); END",
                  last));
  fx.library().archive_needs_writing = false;
  auto got = tidy_changes_apply(fx.library(), fx.library().undo(), {MergeAuthors{1, {3}}}, BookKind::book);
  ASSERT_FALSE(got.has_value());
  for (std::int64_t id : {first, last}) {
    auto meta = read_book_meta(fx.db(), id);
    ASSERT_TRUE(meta.has_value());
    EXPECT_EQ(people_text(meta->people), "L. Tolstoy/author/-;");
  }
  EXPECT_EQ(fx.scalar("SELECT count(*) FROM provenance"), 0);
  EXPECT_TRUE(fx.library().undo().undo.empty());
  EXPECT_FALSE(fx.library().archive_needs_writing);
  EXPECT_NE(sqlite3_get_autocommit(fx.db().get()), 0);
}

TEST(TidyPlanApply, BooksThatNoLongerExist) {
  TidyFixture fx;
  ASSERT_TRUE(fx.ok());
  auto gone = tidy_plan_apply(fx.library(), fx.library().undo(), {998, 999}, sample_plan());
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(gone.error().code(), "library.book_not_found");
  const std::int64_t book = fx.book_with("One", {{"Seven", "author", {}}});
  auto unchanged = tidy_plan_apply(fx.library(), fx.library().undo(), {book, 999, book}, sample_plan());
  ASSERT_TRUE(unchanged.has_value()) << unchanged.error().display();
  EXPECT_FALSE(unchanged->command.has_value());
  EXPECT_TRUE(unchanged->changed.empty());
  EXPECT_EQ(fx.scalar("SELECT count(*) FROM provenance"), 0);
}

}  // namespace
}  // namespace tarno::upkeep
