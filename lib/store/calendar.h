// Calendar arithmetic of the proleptic Gregorian calendar (days counted from
// 1970-01-01), the digit checks behind the stored date and timestamp forms,
// and the file name of the daily database backup ("daily-YYYY-MM-DD.sqlite",
// the UTC date). Pure functions.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/time.h"

namespace tarno::store {

struct CivilDate {
  std::int64_t year = 1970;
  unsigned month = 1;  // 1..12
  unsigned day = 1;    // 1..31

  bool operator==(const CivilDate&) const = default;
};

// Day count since 1970-01-01 (negative before it). REQUIRES: 1 <= month <= 12.
[[nodiscard]] std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day);
[[nodiscard]] CivilDate civil_from_days(std::int64_t days);

// The day field of a date text (positions 8 and 9): two digits give their
// value, "+" or "-" followed by a digit gives that signed digit; anything
// else (or a text shorter than 10 bytes) gives none.
[[nodiscard]] std::optional<int> two_digit_field(std::string_view date);

// True when every listed position of the 24-byte `text` holds "0"-"9".
// REQUIRES: every position is below 24; a text of another length is false.
[[nodiscard]] bool digits_at_positions(std::span<const int> positions, std::string_view text);

// The digit positions after the date part of the stored timestamp form.
inline constexpr int kTimestampDigitPositions[] = {11, 12, 14, 15, 17, 18, 20, 21, 22};

// "daily-" + UTC date + ".sqlite"; a time before 1970 names 1970-01-01.
[[nodiscard]] std::string daily_backup_name(base::SystemTime t);

}  // namespace tarno::store
