#include "undo/activity_undo.h"

#include <gtest/gtest.h>

#include "records/book_record_test_support.h"

namespace tarno::undo {
using namespace ::tarno::store;
using namespace ::tarno::records;
using namespace ::tarno::opening;
}  // namespace tarno::undo

namespace tarno::undo {
namespace {

using testing::LibraryFixture;

ReadingActivityRow row(std::int64_t seconds, std::int64_t events, std::string updated = "2024-03-01T10:00:00.000Z") {
  ReadingActivityRow r;
  r.seconds = seconds;
  r.events = events;
  r.updated_at = std::move(updated);
  return r;
}

TEST(ReadingActivityUndo, ChangeRules) {
  struct Case {
    const char* name;
    std::optional<ReadingActivityRow> now;  // the row before applying
    std::optional<ReadingActivityRow> target, left;
    std::optional<std::pair<std::int64_t, std::int64_t>> expected;  // seconds, events
    std::string expected_updated = "";
  };
  const std::vector<Case> cases = {
      {"still as left: target exactly", row(130, 2, "T-left"), row(100, 1, "T-target"), row(130, 2, "T-left"),
       std::pair{100, 1}, "T-target"},
      {"still as left, no target: deleted", row(30, 1), std::nullopt, row(30, 1), std::nullopt},
      {"read on since: shifted", row(190, 4, "T-now"), row(100, 1), row(130, 2), std::pair{160, 3}, "T-now"},
      {"deleted since: stays deleted", std::nullopt, row(100, 1), row(130, 2), std::nullopt},
      {"shift below zero stops at zero", row(20, 3), row(0, 0), row(130, 1), std::pair{0, 2}},
      {"shift to nothing deletes", row(20, 1), std::nullopt, row(130, 2), std::nullopt},
      {"redo of a creation on a row that exists again adds", row(50, 1), row(30, 1), std::nullopt, std::pair{80, 2}},
      {"both absent: target written", std::nullopt, row(30, 1), std::nullopt, std::pair{30, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LibraryFixture fx;
    ASSERT_TRUE(fx.ok());
    const auto book = fx.add_book("B");
    auto put = reading_activity_row_put(fx.db(), "2024-03-01", book, "read", "kobo", c.now);
    ASSERT_TRUE(put) << put.error().display();
    ReadingActivityChange change{"2024-03-01", book, "read", "kobo", c.target, c.left};
    auto done = reading_activity_change_apply(fx.db(), change);
    ASSERT_TRUE(done) << done.error().display();
    auto got = reading_activity_row_get(fx.db(), "2024-03-01", book, "read", "kobo");
    ASSERT_TRUE(got);
    if (!c.expected) {
      EXPECT_FALSE(got->has_value());
      continue;
    }
    ASSERT_TRUE(got->has_value());
    EXPECT_EQ((*got)->seconds, c.expected->first);
    EXPECT_EQ((*got)->events, c.expected->second);
    if (!c.expected_updated.empty()) {
      EXPECT_EQ((*got)->updated_at, c.expected_updated);
    }
  }
}

TEST(ReadingActivityUndo, KeysAndMissingThings) {
  LibraryFixture fx;
  ASSERT_TRUE(fx.ok());
  const auto book = fx.add_book("B");
  // An origin that cleans to nothing is keyed as "here".
  ASSERT_TRUE(reading_activity_row_put(fx.db(), "2024-03-01", book, "read", "\u200b ", row(10, 1)));
  EXPECT_EQ(*fx.text("SELECT origin FROM reading_activity"), "here");
  auto found = reading_activity_row_get(fx.db(), "2024-03-01", book, "read", "here");
  ASSERT_TRUE(found && found->has_value());

  // A book that no longer exists gets no row.
  ReadingActivityChange gone{"2024-03-02", 999, "read", "here", row(10, 1), std::nullopt};
  ASSERT_TRUE(reading_activity_change_apply(fx.db(), gone));
  EXPECT_EQ(fx.scalar("SELECT count(*) FROM reading_activity WHERE book_id = 999"), 0);

  // An older library without the table: nothing happens, no error.
  fx.exec("DROP TABLE reading_activity");
  ReadingActivityChange change{"2024-03-01", book, "read", "here", row(10, 1), std::nullopt};
  EXPECT_TRUE(reading_activity_change_apply(fx.db(), change));
  auto none = reading_activity_row_get(fx.db(), "2024-03-01", book, "read", "here");
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());
}

TEST(ReadingActivityUndo, StepRowJsonRoundTripAndBadShapes) {
  ReadingActivityRow before = row(100, 1);
  before.narrator = "Voice";
  const auto json = reading_activity_step_row("2024-03-01", 7, "listen", "kobo", before, std::nullopt);
  auto change = reading_activity_change_from_step_row(json);
  ASSERT_TRUE(change) << change.error().display();
  EXPECT_EQ(change->book_id, 7);
  EXPECT_EQ(change->kind, "listen");
  ASSERT_TRUE(change->target);
  EXPECT_EQ(change->target->narrator, "Voice");
  EXPECT_EQ(change->target->seconds, 100);
  EXPECT_FALSE(change->left);

  for (const char* bad :
       {R"({"day": 1})", R"({"day":"d","book_id":"x","kind":"read","origin":"o"})", "[]",
        R"({"day":"d","book_id":1,"kind":"read","origin":"o","before":{"seconds":1},"after":null})"}) {
    SCOPED_TRACE(bad);
    auto refused = reading_activity_change_from_step_row(nlohmann::json::parse(bad));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code(), "library.internal");
  }
}

}  // namespace
}  // namespace tarno::undo
