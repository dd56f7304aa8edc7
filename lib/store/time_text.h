// The store's one textual form of time (24-character UTC timestamps with
// milliseconds), calendar days, the local day of a stored timestamp, and the
// clean-up of short display texts and bookmark positions that come from
// outside. Pure functions; local_day_of_timestamp reads the time zone.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/time.h"
#include "store/error.h"

namespace tarno::store {

// "YYYY-MM-DDTHH:MM:SS.mmmZ", milliseconds truncated; times before the
// epoch format as the epoch.
[[nodiscard]] std::string format_utc_timestamp(base::SystemTime t);
// The current time (base::now, injectable in tests) in the form above.
[[nodiscard]] std::string now_timestamp();

// True exactly for the stored form: 24 ASCII bytes, valid day, hour <= 23,
// minute and second < 60, upper-case separators, milliseconds present.
[[nodiscard]] bool is_utc_timestamp(std::string_view text);
// True for "YYYY-MM-DD" naming a real proleptic Gregorian day.
[[nodiscard]] bool is_iso_date(std::string_view text);
// Days since 1970-01-01 of a valid calendar day, else nothing.
[[nodiscard]] std::optional<long long> iso_date_days(std::string_view text);
// Days since 1970-01-01 -> "YYYY-MM-DD" (years 0..9999).
[[nodiscard]] std::string civil_date_text(long long days);

// The local calendar day (user's time zone) of a stored timestamp.
[[nodiscard]] std::optional<std::string> local_day_of_timestamp(std::string_view text);

// Drops control, zero-width and bidirectional-format characters, keeps the
// first 200 remaining characters, then trims Unicode white space.
[[nodiscard]] std::string clean_display_text(std::string_view text);

// Locator of 1..2048 bytes without control characters and a finite fraction
// in [0, 1]; else "library.invalid" with the text "bookmark".
[[nodiscard]] Result<void> bookmark_valid(std::string_view locator, double fraction);

}  // namespace tarno::store
