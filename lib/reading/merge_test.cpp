#include "reading/merge.h"

#include <gtest/gtest.h>

#include "store/time_text.h"

namespace tarno::reading {
namespace {

namespace rs = records::reading_status;
using K = ReadingChangeKind;

// 2024-06-01T12:00:00.000Z
const base::SystemTime kNow = base::SystemTime(std::chrono::milliseconds(1717243200000));
const ReadingOrigin kKobo{records::ReadingOriginKind::device, "k1", "Kobo"};

ReadingState state(ReadingStatus status, std::optional<double> progress, std::optional<std::string> read_at,
                   std::optional<std::string> started_at = std::nullopt,
                   std::optional<std::string> finished_at = std::nullopt) {
  ReadingState s;
  s.status = status;
  s.progress = progress;
  s.read_at = read_at;
  s.last_opened_at = read_at;
  s.started_at = started_at;
  s.finished_at = finished_at;
  return s;
}

OutsideReading record(ReadingStatus status, std::optional<double> progress, std::optional<std::string> read_at,
                      std::optional<std::string> started_at = std::nullopt) {
  return OutsideReading{1, status, progress, read_at, started_at, std::nullopt};
}

TEST(MergeRules, Decisions) {
  struct Case {
    const char* name;
    std::optional<ReadingState> lib;
    OutsideReading rec;
    K kind;
  };
  const Case cases[] = {
      {"unread record", std::nullopt, record(rs::unread, 0.5, "2024-05-01T10:00:00.000Z"), K::ignored},
      {"low progress", std::nullopt, record(rs::reading, 0.009, std::nullopt), K::ignored},
      {"one percent is taken", std::nullopt, record(rs::reading, 0.01, std::nullopt), K::forward},
      {"set aside at zero is taken", std::nullopt, record(rs::set_aside, 0.0, std::nullopt), K::forward},
      {"same", state(rs::reading, 0.40, "2024-05-01T10:00:00.000Z", "2024-04-01T00:00:00.000Z"),
       record(rs::reading, 0.405, "2024-05-01T11:00:00.000Z"), K::same},
      {"back by progress", state(rs::reading, 0.40, "2024-05-01T10:00:00.000Z"),
       record(rs::reading, 0.20, "2024-05-01T11:00:00.000Z"), K::back},
      {"finished library read again", state(rs::finished, 1.0, "2024-05-01T10:00:00.000Z"),
       record(rs::reading, 0.10, "2024-05-02T10:00:00.000Z"), K::back},
      {"older finish moves forward", state(rs::reading, 0.4, "2024-05-01T10:00:00.000Z"),
       record(rs::finished, std::nullopt, "2024-04-01T10:00:00.000Z"), K::forward},
      {"start after the finish",
       state(rs::finished, 1.0, "2024-05-01T10:00:00.000Z", std::nullopt, "2024-03-01T00:00:00.000Z"),
       record(rs::reading, 0.5, "2024-04-01T10:00:00.000Z", "2024-04-01T00:00:00.000Z"), K::older},
      {"a day and a minute ahead has no time", state(rs::reading, 0.2, "2024-05-01T10:00:00.000Z"),
       record(rs::reading, 0.9, "2024-06-02T12:01:00.000Z"), K::older},
      {"23 hours ahead counts", state(rs::reading, 0.2, "2024-05-01T10:00:00.000Z"),
       record(rs::reading, 0.9, "2024-06-02T11:00:00.000Z"), K::forward},
      {"another time form counts as absent", state(rs::reading, 0.2, "2024-05-01T10:00:00.000Z"),
       record(rs::reading, 0.9, "2024-06-01T10:00:00Z"), K::older},
      {"reading to set aside is back", state(rs::reading, 0.2, "2024-05-01T10:00:00.000Z"),
       record(rs::set_aside, 0.5, "2024-05-02T10:00:00.000Z"), K::back},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(reading_state_update(c.lib, c.rec, kKobo, kNow).kind, c.kind);
  }
}

TEST(MergeRules, NewStates) {
  auto backfill = reading_state_update(
      state(rs::reading, 0.40, "2024-05-01T10:00:00.000Z"),
      record(rs::reading, 0.405, "2024-05-01T11:00:00.000Z", "2024-04-01T00:00:00.000Z"), kKobo, kNow);
  ASSERT_EQ(backfill.kind, K::forward);
  EXPECT_EQ(backfill.state->started_at, "2024-04-01T00:00:00.000Z");
  EXPECT_EQ(backfill.state->origin, ReadingOrigin{});  // only the start changes

  auto back = reading_state_update(state(rs::reading, 0.40, "2024-05-01T10:00:00.000Z", "2024-04-01T00:00:00.000Z"),
                                   record(rs::reading, 0.20, "2024-05-01T11:00:00.000Z"), kKobo, kNow);
  EXPECT_EQ(back.state->progress, 0.20);
  EXPECT_EQ(back.state->started_at, "2024-04-01T00:00:00.000Z");
  EXPECT_EQ(back.state->origin, kKobo);

  auto again = reading_state_update(state(rs::finished, 1.0, "2024-05-01T10:00:00.000Z", "S", "F"),
                                    record(rs::reading, 0.10, "2024-05-02T10:00:00.000Z"), kKobo, kNow);
  EXPECT_EQ(again.state->finished_at, std::nullopt);
  EXPECT_EQ(again.state->started_at, std::nullopt);

  ReadingState lib = state(rs::reading, 0.4, "2024-05-01T10:00:00.000Z");
  OutsideReading finish = record(rs::finished, std::nullopt, "2024-04-01T10:00:00.000Z");
  finish.finished_at = "2024-04-01T09:00:00.000Z";
  auto kept = reading_state_update(lib, finish, kKobo, kNow);
  EXPECT_EQ(kept.state->status, rs::finished);
  EXPECT_EQ(kept.state->progress, 0.4);
  EXPECT_EQ(kept.state->read_at, lib.read_at);
  EXPECT_EQ(kept.state->origin, ReadingOrigin{});
  EXPECT_EQ(kept.state->finished_at, "2024-04-01T09:00:00.000Z");

  auto fresh = reading_state_update(std::nullopt, record(rs::reading, 0.5, std::nullopt, "2024-04-01T00:00:00.000Z"),
                                    kKobo, kNow);
  EXPECT_EQ(fresh.kind, K::forward);
  EXPECT_EQ(fresh.state->read_at, std::nullopt);
  EXPECT_EQ(fresh.state->started_at, "2024-04-01T00:00:00.000Z");
}

TEST(MergeRules, BestRecordPerBook) {
  OutsideReading a = record(rs::reading, 0.4, "2024-05-01T10:00:00.000Z");
  OutsideReading b = record(rs::finished, std::nullopt, "2024-05-01T10:00:00.000Z");
  OutsideReading other = record(rs::reading, 0.1, std::nullopt);
  other.book_id = 2;
  auto best = outside_readings_best_per_book({a, other, b});
  ASSERT_EQ(best.size(), 2u);
  EXPECT_EQ(best[0].status, rs::finished);
  EXPECT_EQ(best[1].book_id, 2);
  OutsideReading p1 = record(rs::reading, 0.4000001, "t");
  OutsideReading p2 = record(rs::reading, 0.4000004, "t");
  p1.started_at = "first";
  EXPECT_EQ(outside_readings_best_per_book({p1, p2})[0].started_at, "first");
}

}  // namespace
}  // namespace tarno::reading
