#include "edit/name_merge.h"

#include <gtest/gtest.h>

#include "records/book_record.h"
#include "records/book_record_test_support.h"
#include "records/names.h"
#include "records/write_meta.h"

namespace tarno::edit {
using namespace ::tarno::book;
using namespace ::tarno::store;
using namespace ::tarno::records;
using namespace ::tarno::opening;
}  // namespace tarno::edit

namespace tarno::edit {
namespace {

using testing::LibraryFixture;

MergeRequest request_for(std::vector<std::string> sources, std::string target,
                         std::optional<std::string> sort = std::nullopt) {
  MergeRequest r;
  for (const auto& s : sources) r.source_keys.insert(name_fold(s));
  r.target_name = std::move(target);
  r.target_sort = std::move(sort);
  return r;
}

std::string series_text(const std::vector<BookSeriesRef>& list) {
  std::string out;
  for (const auto& s : list) out += s.name + (s.index ? fmt::format("#{}", *s.index) : "") + ";";
  return out;
}

std::string people_text(const std::vector<BookPerson>& list) {
  std::string out;
  for (const auto& p : list) out += fmt::format("{}/{}/{};", p.name, p.role, p.sort.value_or("-"));
  return out;
}

TEST(NameMerge, SeriesListRebuild) {
  struct Case {
    const char* name;
    std::vector<BookSeriesRef> list;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"source renamed, number kept", {{"A", 2.0}}, "B#2;"},
      {"kept target takes the dropped number", {{"B", std::nullopt}, {"A", 3.0}}, "B#3;"},
      {"kept target keeps its number", {{"B", 1.0}, {"A", 3.0}}, "B#1;"},
      {"case-insensitive source, order kept", {{"C", 1.0}, {"a", 4.0}, {"D", std::nullopt}}, "C#1;B#4;D;"},
      {"untouched list", {{"C", 1.0}}, "C#1;"},
  };
  const auto request = request_for({"A"}, "B");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(series_text(series_list_merge(c.list, request)), c.expected);
  }
}

TEST(NameMerge, PeopleListRebuild) {
  struct Case {
    const char* name;
    std::vector<BookPerson> list;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"author A and translator B both stay",
       {{"A", "author", "a, x"}, {"B", "translator", std::nullopt}},
       "B/author/Bee, Bo;B/translator/-;"},
      {"A and B both authors: one B at A's place",
       {{"C", "author", std::nullopt}, {"A", "author", std::nullopt}, {"B", "author", "old"}},
       "C/author/-;B/author/Bee, Bo;"},
      {"others keep name, sort and role", {{"C", "editor", "sea"}}, "C/editor/sea;"},
  };
  const auto request = request_for({"A"}, "B", "Bee, Bo");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(people_text(people_list_merge(c.list, request)), c.expected);
  }
}

struct MergeFixture : LibraryFixture {
  std::int64_t book_with(std::string_view title, std::vector<BookSeriesRef> series, std::vector<BookPerson> people) {
    const auto id = add_book(title);
    auto stored = read_book_meta(db(), id);
    EXPECT_TRUE(stored.has_value());
    BookMeta edited = *stored;
    edited.series = std::move(series);
    edited.people = std::move(people);
    auto w = write_book_meta(db(), id, *stored, edited, false, std::nullopt);
    EXPECT_TRUE(w.has_value()) << w.error().display();
    return id;
  }
  std::int64_t row_id(std::string_view table, std::string_view name) {
    return scalar(fmt::format("SELECT id FROM {} WHERE name = '{}'", table, name));
  }
  std::string series_of(std::int64_t book) {
    auto meta = read_book_meta(db(), book);
    return meta ? series_text(meta->series) : "?";
  }
  std::string people_of(std::int64_t book) {
    auto meta = read_book_meta(db(), book);
    return meta ? people_text(meta->people) : "?";
  }
};

TEST(SeriesMergeStore, MergesBooksOfSourcesOnly) {
  MergeFixture fx;
  ASSERT_TRUE(fx.ok());
  const auto one = fx.book_with("One", {{"Alpha", 2.0}}, {});
  const auto two = fx.book_with("Two", {{"Beta", std::nullopt}, {"Alpha", 3.0}}, {});
  const auto only_target = fx.book_with("Three", {{"Beta", 1.0}}, {});
  const auto alpha = fx.row_id("series", "Alpha");
  const auto beta = fx.row_id("series", "Beta");
  const auto target_revision = fx.scalar(fmt::format("SELECT revision FROM books WHERE id = {}", only_target));
  UndoHistory history;

  auto r = series_merge_store(fx.library(), history, {alpha, alpha, beta}, beta);
  ASSERT_TRUE(r.has_value()) << r.error().display();
  ASSERT_EQ(r->changed.size(), 2u);
  EXPECT_EQ(r->changed[0].book_id, one);
  EXPECT_EQ(r->changed[1].book_id, two);
  EXPECT_EQ(fx.series_of(one), "Beta#2;");
  EXPECT_EQ(fx.series_of(two), "Beta#3;");
  EXPECT_EQ(fx.scalar(fmt::format("SELECT revision FROM books WHERE id = {}", only_target)), target_revision);
  EXPECT_EQ(fx.text(fmt::format("SELECT source FROM provenance WHERE book_id = {} AND field = 'series'", one)), "user");
  EXPECT_EQ(fx.scalar(fmt::format("SELECT count(*) FROM series WHERE id = {}", alpha)), 1) << "rows stay";
  ASSERT_EQ(history.undo.size(), 1u);
  EXPECT_EQ(history.undo.back().action, UndoAction::series_merge);
  EXPECT_EQ(history.undo.back().books.size(), 2u);
  EXPECT_TRUE(history.undo.back().steps.empty());
  EXPECT_TRUE(fx.library().archive_needs_writing);

  struct Case {
    const char* name;
    std::vector<std::int64_t> ids;
    std::int64_t target;
    std::string error;  // empty: succeeds with nothing changed
  };
  const std::vector<Case> cases = {
      {"again: no books left", {alpha}, beta, ""},
      {"into itself", {beta}, beta, ""},
      {"missing target", {alpha}, 9999, "library.invalid: no such series"},
      {"missing source", {9999}, beta, "library.invalid: no such series"},
      {"too many names", std::vector<std::int64_t>(10001, 0), beta, ""},
  };
  std::vector<std::int64_t> many(10001);
  for (std::size_t i = 0; i < many.size(); ++i) many[i] = static_cast<std::int64_t>(i) + 1;
  for (Case c : cases) {
    SCOPED_TRACE(c.name);
    if (c.ids.size() > 10000) {
      c.ids = many;
      c.error = "library.invalid: too many names";
    }
    auto again = series_merge_store(fx.library(), history, c.ids, c.target);
    if (c.error.empty()) {
      ASSERT_TRUE(again.has_value()) << again.error().display();
      EXPECT_TRUE(again->changed.empty());
      EXPECT_FALSE(again->command.has_value());
    } else {
      ASSERT_FALSE(again.has_value());
      EXPECT_EQ(again.error().display(), c.error);
    }
    EXPECT_EQ(history.undo.size(), 1u);
  }
}

TEST(AuthorMergeStore, KeepsRolesAndTakesTheTargetSort) {
  MergeFixture fx;
  ASSERT_TRUE(fx.ok());
  const auto book =
      fx.book_with("Book", {}, {{"Ann Alpha", "author", std::nullopt}, {"Bob Beta", "translator", std::nullopt}});
  const auto ann = fx.row_id("authors", "Ann Alpha");
  const auto bob = fx.row_id("authors", "Bob Beta");
  const auto bob_sort = fx.text(fmt::format("SELECT sort FROM authors WHERE id = {}", bob));
  UndoHistory history;

  auto r = author_merge_store(fx.library(), history, {ann}, bob);
  ASSERT_TRUE(r.has_value()) << r.error().display();
  ASSERT_EQ(r->changed.size(), 1u);
  EXPECT_EQ(fx.people_of(book), fmt::format("Bob Beta/author/{0};Bob Beta/translator/{0};", bob_sort.value_or("-")));
  EXPECT_EQ(history.undo.back().action, UndoAction::author_merge);
  EXPECT_EQ(fx.text(fmt::format("SELECT source FROM provenance WHERE book_id = {} AND field = 'authors'", book)),
            "user");

  library_set_read_only(fx.library(), "test");
  auto refused = author_merge_store(fx.library(), history, {ann}, bob);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code(), "library.read_only");
}

}  // namespace
}  // namespace tarno::edit
