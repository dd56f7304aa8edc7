#include "store/calendar.h"

#include <gtest/gtest.h>

#include <chrono>

namespace tarno::store {
namespace {

TEST(Calendar, DaysAndDatesRoundTrip) {
  struct Case {
    const char* name;
    CivilDate date;
    std::int64_t days;
  };
  const Case cases[] = {
      {"epoch", {1970, 1, 1}, 0},
      {"day before epoch", {1969, 12, 31}, -1},
      {"leap day 2024", {2024, 2, 29}, 19782},
      {"first day of 2000", {2000, 1, 1}, 10957},
      {"year zero", {0, 1, 1}, -719528},
      {"last day of 9999", {9999, 12, 31}, 2932896},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(days_from_civil(c.date.year, c.date.month, c.date.day), c.days);
    EXPECT_EQ(civil_from_days(c.days), c.date);
  }
  // 2023-02-29 does not exist: it converts to 1 March and back differently.
  EXPECT_EQ(civil_from_days(days_from_civil(2023, 2, 29)), (CivilDate{2023, 3, 1}));
}

TEST(Calendar, DayFieldAndDigits) {
  EXPECT_EQ(two_digit_field("2024-02-29"), 29);
  EXPECT_EQ(two_digit_field("2024-02-+5"), 5);
  EXPECT_EQ(two_digit_field("2024-02--5"), -5);
  EXPECT_EQ(two_digit_field("2024-02-x5"), std::nullopt);
  EXPECT_EQ(two_digit_field("2024-02-5"), std::nullopt);
  EXPECT_TRUE(digits_at_positions(kTimestampDigitPositions, "2024-01-02T03:04:05.006Z"));
  EXPECT_FALSE(digits_at_positions(kTimestampDigitPositions, "2024-01-02T03:04:05.0a6Z"));
  EXPECT_FALSE(digits_at_positions(kTimestampDigitPositions, "2024-01-02T03:04:05.06Z"));
}

TEST(Calendar, DailyBackupName) {
  using std::chrono::seconds;
  using std::chrono::system_clock;
  struct Case {
    const char* name;
    std::int64_t unix_seconds;
    const char* expected;
  };
  const Case cases[] = {
      {"first second of 1970", 0, "daily-1970-01-01.sqlite"},
      {"before 1970", -86400 * 3, "daily-1970-01-01.sqlite"},
      {"last second of a day", 19782LL * 86400 + 86399, "daily-2024-02-29.sqlite"},
      {"next day", 19783LL * 86400, "daily-2024-03-01.sqlite"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(daily_backup_name(system_clock::time_point(seconds(c.unix_seconds))), c.expected);
  }
}

}  // namespace
}  // namespace tarno::store
