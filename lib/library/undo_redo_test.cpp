#include "library/undo_redo.h"

#include <gtest/gtest.h>

namespace tarno::library {
namespace {

namespace s = undo_step;

TEST(UndoEntryInvert, EachStepBecomesItsOpposite) {
  UndoEntry entry;
  entry.action = UndoAction::series_rename;
  entry.number = 7;
  entry.books.push_back(BookStep{3, {}, {}});
  entry.books[0].before.cover = "before";
  entry.books[0].after.cover = "after";
  const s::AuthorNameRow name_row{4, "Name", "name", "ru"};
  entry.steps = {
      s::CollectionChanged{1, nlohmann::json{{"name", "old"}}, std::nullopt},
      s::TagRename{2, "old tag", "new tag"},
      s::SeriesRename{{5, "old sort", "new sort", "Old", "New"}},
      s::NotDuplicatesAdded{{{1, 2}}},
      s::AuthorNamesRemoved{{name_row}, {9}},
      s::FileMoved{11, 20, 21},
      s::AnnotationsChanged{{s::AnnotationChange{6, 3, nlohmann::json{{"note", "a"}}, std::nullopt}}},
      s::ActivityChanged{{nlohmann::json{{"key", "k"}, {"before", 1}, {"after", 2}}}},
  };

  const auto inverse = undo_entry_invert(entry);
  ASSERT_TRUE(inverse.has_value());
  EXPECT_EQ(inverse->action, UndoAction::series_rename);
  EXPECT_EQ(inverse->number, 7u);
  EXPECT_EQ(inverse->books[0].before.cover, "after");
  EXPECT_EQ(inverse->books[0].after.cover, "before");
  const auto& st = inverse->steps;
  ASSERT_EQ(st.size(), entry.steps.size());
  EXPECT_FALSE(std::get<s::CollectionChanged>(st[0]).before.has_value());
  EXPECT_EQ(std::get<s::CollectionChanged>(st[0]).after, (nlohmann::json{{"name", "old"}}));
  EXPECT_EQ(std::get<s::TagRename>(st[1]).name_before, "new tag");
  const auto& series = std::get<s::SeriesRename>(st[2]);
  EXPECT_EQ(series.name_before, "New");
  EXPECT_EQ(series.sort_after, "old sort");
  EXPECT_EQ(std::get<s::NotDuplicatesRemoved>(st[3]).pairs, (std::vector<s::BookPair>{{1, 2}}));
  EXPECT_EQ(std::get<s::AuthorNamesAdded>(st[4]).rows[0].name, "Name");
  EXPECT_EQ(std::get<s::FileMoved>(st[5]).from_book, 21);
  EXPECT_EQ(std::get<s::AnnotationsChanged>(st[6]).changes[0].after, (nlohmann::json{{"note", "a"}}));
  EXPECT_EQ(std::get<s::ActivityChanged>(st[7]).rows[0], (nlohmann::json{{"key", "k"}, {"before", 2}, {"after", 1}}));

  // Inverting twice gives the original back.
  const auto twice = undo_entry_invert(*inverse);
  ASSERT_TRUE(twice.has_value());
  EXPECT_EQ(std::get<s::TagRename>(twice->steps[1]).name_before, "old tag");
  EXPECT_TRUE(std::holds_alternative<s::AuthorNamesRemoved>(twice->steps[4]));
}

TEST(UndoEntryInvert, RecreatingStepsHaveNoInverse) {
  struct Case {
    const char* name;
    UndoStep step;
  };
  const std::vector<Case> cases = {
      {"deleted book", s::BookDeleted{1, nlohmann::json::object()}},
      {"removed file", s::FileRemoved{1, 2, "2-00", nlohmann::json::object()}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UndoEntry entry;
    entry.steps = {s::TagRename{1, "a", "b"}, c.step};
    EXPECT_FALSE(undo_entry_invert(entry).has_value());
  }
}

}  // namespace
}  // namespace tarno::library
