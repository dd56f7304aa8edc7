#include "upkeep/tidy_check.h"

#include <gtest/gtest.h>

#include "upkeep/tidy_check_test_support.h"

namespace tarno::upkeep {
using namespace ::tarno::book;
using namespace ::tarno::store;
using namespace ::tarno::records;
using namespace ::tarno::opening;
}  // namespace tarno::upkeep

namespace tarno::upkeep {
namespace {

using testing::TidyFixture;
using tidy::MergeAuthors;
using tidy::MergeSeries;
using tidy::MergeTags;
using tidy::SplitAuthor;

TEST(TidyChangesCheck, Refusals) {
  struct Case {
    const char* name;
    std::vector<TidyChange> changes;
    std::string error;  // display text
  };
  auto parts = [](std::size_t n) {
    std::vector<TidyPart> out;
    for (std::size_t i = 0; i < n; ++i) out.push_back(TidyPart{fmt::format("Person {}", i), std::nullopt});
    return out;
  };
  const std::string two = "library.invalid: an author or tag in two changes";
  const std::vector<Case> cases = {
      {"split into one", {SplitAuthor{4, parts(1)}}, "library.invalid: a split names 2 or more people"},
      {"split into 21", {SplitAuthor{4, parts(21)}}, "library.invalid: a split names 2 or more people"},
      {"split twice", {SplitAuthor{4, parts(2)}, SplitAuthor{4, parts(3)}}, two},
      {"merged away twice", {MergeAuthors{8, {7}}, MergeAuthors{1, {7}}}, two},
      {"merged away and kept", {MergeAuthors{8, {7}}, MergeAuthors{7, {3}}}, two},
      {"chain of merges", {MergeAuthors{2, {1}}, MergeAuthors{3, {2}}}, two},
      {"split and kept", {SplitAuthor{7, parts(2)}, MergeAuthors{7, {8}}}, two},
      {"split and merged away", {SplitAuthor{7, parts(2)}, MergeAuthors{8, {7}}}, two},
      {"tag merged away and kept", {MergeTags{5, {3}}, MergeTags{3, {5}}}, two},
      {"series merged away twice", {MergeSeries{5, {3}}, MergeSeries{5, {3}}}, two},
      {"split into a split author",
       {SplitAuthor{4, {{"Ilya Ilf", std::nullopt}, {"", 7}}}, SplitAuthor{7, parts(2)}},
       "library.invalid: a split into an author split too"},
      {"split into itself",
       {SplitAuthor{4, {{"  ILF AND PETROV ", std::nullopt}, {"Petrov", std::nullopt}}}},
       "library.invalid: a split names no one, or itself"},
      {"split into an empty name",
       {SplitAuthor{4, {{" \t", std::nullopt}, {"Petrov", std::nullopt}}}},
       "library.invalid: a split names no one, or itself"},
      {"split into one person twice",
       {SplitAuthor{4, {{"Petrov", std::nullopt}, {" PETROV ", std::nullopt}}}},
       "library.invalid: a split names 2 or more people"},
      {"split into an author and that author's name",
       {SplitAuthor{4, {{"", 5}, {"ilya ilf", std::nullopt}}}},
       "library.invalid: a split names 2 or more people"},
      {"no such author", {MergeAuthors{1, {99}}}, "library.invalid: no such author"},
      {"no such kept author", {MergeAuthors{99, {1}}}, "library.invalid: no such author"},
      {"no such split author", {SplitAuthor{99, parts(2)}}, "library.invalid: no such author"},
      {"no such part author", {SplitAuthor{4, {{"", 99}, {"X", std::nullopt}}}}, "library.invalid: no such author"},
      {"no such tag", {MergeTags{5, {99}}}, "library.invalid: no such tag"},
      {"no such series", {MergeSeries{99, {3}}}, "library.invalid: no such series"},
  };
  TidyFixture fx;
  ASSERT_TRUE(fx.ok());
  const std::int64_t book = fx.book_with("B", {{"Ilf and Petrov", "author", std::nullopt}, {"Seven", "author", {}}});
  const std::int64_t revision = fx.scalar(fmt::format("SELECT revision FROM books WHERE id = {}", book));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = tidy_changes_apply(fx.library(), fx.library().undo(), c.changes, BookKind::book);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().display(), c.error);
  }
  EXPECT_EQ(fx.scalar(fmt::format("SELECT revision FROM books WHERE id = {}", book)), revision);
  EXPECT_TRUE(fx.library().undo().undo.empty());
}

TEST(TidyChangesCheck, Limits) {
  TidyFixture fx;
  ASSERT_TRUE(fx.ok());
  std::vector<TidyChange> changes(kTidyChangesMax, MergeTags{5, {}});
  auto accepted = tidy_changes_apply(fx.library(), fx.library().undo(), changes, BookKind::book);
  ASSERT_TRUE(accepted.has_value()) << accepted.error().display();
  EXPECT_FALSE(accepted->command.has_value());
  changes.push_back(MergeTags{99, {98}});  // would fail on read; the count is refused first
  auto refused = tidy_changes_apply(fx.library(), fx.library().undo(), changes, BookKind::book);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().display(), "library.invalid: too many changes");

  std::vector<TidyPart> twenty;
  for (int i = 0; i < 20; ++i) twenty.push_back({fmt::format("P{}", i), std::nullopt});
  auto planned = tidy_changes_plan(fx.library(), {SplitAuthor{4, twenty}}, BookKind::book);
  ASSERT_TRUE(planned.has_value()) << planned.error().display();
  EXPECT_EQ(planned->plan.author_replacements.at("ilf and petrov").size(), 20u);

  library_set_read_only(fx.library(), "test");
  auto read_only = tidy_changes_apply(fx.library(), fx.library().undo(), {MergeTags{5, {3}}}, BookKind::book);
  ASSERT_FALSE(read_only.has_value());
  EXPECT_EQ(read_only.error().code(), "library.read_only");
}

TEST(TidyChangesPlan, NamesResolved) {
  TidyFixture fx;
  ASSERT_TRUE(fx.ok());
  const std::int64_t b1 = fx.book_with("One", {{"Лев Толстой", "author", std::nullopt}});
  const std::int64_t b2 = fx.book_with("Two", {{"Ilf and Petrov", "author", std::nullopt}}, {"sf"});
  const std::int64_t comic = fx.book_with("Three", {{"L. Tolstoy", "author", std::nullopt}}, {}, {}, "comic");
  fx.book_with("Four", {{"Leo Tolstoy", "author", std::nullopt}});
  const std::vector<TidyChange> changes = {
      MergeAuthors{1, {2, 1, 3}},  // the kept id among the merged ones is passed over
      SplitAuthor{4, {{"Ilya Ilf", 5}, {" l. TOLSTOY ", std::nullopt}, {"Evgeny Petrov", std::nullopt}, {"", 3}}},
      MergeTags{5, {3}}, MergeTags{3, {}},  // tag 3 is only kept by an empty merge... and merged away above
  };
  auto conflict = tidy_changes_plan(fx.library(), changes, BookKind::book);
  ASSERT_FALSE(conflict.has_value());
  EXPECT_EQ(conflict.error().display(), "library.invalid: an author or tag in two changes");

  // Tag 3 merged into 5 and author 3 merged into 1: ids are checked per kind.
  const std::vector<TidyChange> fine(changes.begin(), changes.end() - 1);
  auto planned = tidy_changes_plan(fx.library(), fine, BookKind::book);
  ASSERT_TRUE(planned.has_value()) << planned.error().display();
  const TidyPlan& plan = planned->plan;
  const TidyPerson leo{"Leo Tolstoy", "Tolstoy, Leo"};
  EXPECT_EQ(plan.author_replacements.at("лев толстой"), std::vector<TidyPerson>{leo});
  EXPECT_EQ(plan.author_replacements.at("l. tolstoy"), std::vector<TidyPerson>{leo});
  EXPECT_FALSE(plan.author_replacements.contains("leo tolstoy"));
  // Part 2 (by name) and part 4 (by id) both resolve to the kept author; the repeat drops out.
  EXPECT_EQ(plan.author_replacements.at("ilf and petrov"),
            (std::vector<TidyPerson>{{"Ilya Ilf", "Ilf, Ilya"}, leo, {"Evgeny Petrov", std::nullopt}}));
  EXPECT_EQ(plan.tag_renames, (std::unordered_map<std::string, std::string>{{"sf", "Science Fiction"}}));
  // Only the Cyrillic spelling is another script.
  EXPECT_EQ(plan.other_names, (std::vector<std::pair<std::int64_t, std::string>>{{1, "Лев Толстой"}}));
  EXPECT_EQ(planned->books, (std::vector<std::int64_t>{b1, b2}));

  auto comics = tidy_changes_plan(fx.library(), fine, BookKind::comic);
  ASSERT_TRUE(comics.has_value());
  EXPECT_EQ(comics->books, (std::vector<std::int64_t>{comic}));
}

TEST(TidyChangesApply, NothingOfTheKindIsNothingWritten) {
  TidyFixture fx;
  ASSERT_TRUE(fx.ok());
  const std::int64_t comic = fx.book_with("C", {{"Лев Толстой", "author", std::nullopt}}, {}, {}, "comic");
  const std::int64_t revision = fx.scalar(fmt::format("SELECT revision FROM books WHERE id = {}", comic));
  auto got = tidy_changes_apply(fx.library(), fx.library().undo(), {MergeAuthors{1, {2}}}, BookKind::book);
  ASSERT_TRUE(got.has_value()) << got.error().display();
  EXPECT_FALSE(got->command.has_value());
  EXPECT_TRUE(got->changed.empty());
  EXPECT_EQ(fx.scalar("SELECT count(*) FROM author_names"), 0);
  EXPECT_EQ(fx.scalar(fmt::format("SELECT revision FROM books WHERE id = {}", comic)), revision);
}

TEST(BooksLinkedOfKind, KindTrashAndEmpty) {
  TidyFixture fx;
  ASSERT_TRUE(fx.ok());
  const std::int64_t b1 = fx.book_with("One", {{"Seven", "author", {}}, {"Seven", "translator", {}}}, {"sf"});
  const std::int64_t b2 = fx.book_with("Two", {{"Eight", "author", {}}});
  const std::int64_t c1 = fx.book_with("Three", {{"Seven", "author", {}}}, {}, {}, "comic");
  fx.exec(fmt::format("UPDATE books SET trashed_at = '2024-02-02T00:00:00.000Z' WHERE id = {}", b2));
  auto got = books_linked_of_kind(fx.db(), NameLink::authors, {8, 7, 7}, BookKind::book);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, (std::vector<std::int64_t>{b1, b2}));
  auto comics = books_linked_of_kind(fx.db(), NameLink::authors, {7}, BookKind::comic);
  ASSERT_TRUE(comics.has_value());
  EXPECT_EQ(*comics, std::vector<std::int64_t>{c1});
  auto tags = books_linked_of_kind(fx.db(), NameLink::tags, {3}, BookKind::book);
  ASSERT_TRUE(tags.has_value());
  EXPECT_EQ(*tags, std::vector<std::int64_t>{b1});
  auto none = books_linked_of_kind(fx.db(), NameLink::series, {}, BookKind::book);
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());
}

TEST(NameScript, Classes) {
  struct Case {
    const char* name;
    const char* text;
    NameScript script;
  };
  const std::vector<Case> cases = {
      {"ascii", "Leo Tolstoy", NameScript::latin},
      {"latin with accents", "Émile Zola", NameScript::latin},
      {"cyrillic", "Лев Толстой", NameScript::cyrillic},
      {"tie goes to cyrillic", "Ab Лд", NameScript::cyrillic},
      {"greek", "Ὅμηρος", NameScript::other},
      {"cjk beats fewer latin", "村上春樹 M", NameScript::other},
      {"latin beats fewer others", "Haruki 春", NameScript::latin},
      {"no letters", "1984 - ?", NameScript::none},
      {"empty", "", NameScript::none},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(name_script(c.text), c.script);
  }
}

TEST(TidyChangesJson, ReadsAndRefuses) {
  auto good = tidy_changes_from_json(nlohmann::json::parse(R"([
    {"kind":"merge_authors","keep":1,"merge":[2,3]},
    {"kind":"split_author","author":4,"into":[{"name":"A"},{"name":"B","author":5}]},
    {"kind":"merge_tags","keep":5,"merge":[3]},
    {"kind":"merge_series","keep":5,"merge":[]}])"));
  ASSERT_TRUE(good.has_value()) << good.error().display();
  const std::vector<TidyChange> expected = {MergeAuthors{1, {2, 3}}, SplitAuthor{4, {{"A", std::nullopt}, {"B", 5}}},
                                            MergeTags{5, {3}}, MergeSeries{5, {}}};
  EXPECT_EQ(*good, expected);
  for (const char* bad :
       {R"({"kind":"merge_tags"})", R"([{"kind":"rename","keep":1,"merge":[]}])", R"([{"keep":1,"merge":[]}])",
        R"([{"kind":"merge_tags","keep":"1","merge":[]}])", R"([{"kind":"merge_tags","keep":1,"merge":[1.5]}])",
        R"([{"kind":"split_author","author":1,"into":[{"author":2}]}])", R"([7])"}) {
    SCOPED_TRACE(bad);
    auto got = tidy_changes_from_json(nlohmann::json::parse(bad));
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().code(), "library.invalid");
  }
}

}  // namespace
}  // namespace tarno::upkeep
