#include "store/calendar.h"

#include <cassert>
#include <chrono>

#include <fmt/format.h>

namespace tarno::store {
namespace {

// floor(a / b) for b > 0.
std::int64_t floor_div(std::int64_t a, std::int64_t b) { return a >= 0 ? a / b : (a - b + 1) / b; }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day) {
  assert(month >= 1 && month <= 12);
  const std::int64_t y = month <= 2 ? year - 1 : year;
  const std::int64_t era = floor_div(y, 400);
  const std::int64_t year_of_era = y - era * 400;
  const std::int64_t day_of_year = (153 * ((static_cast<std::int64_t>(month) + 9) % 12) + 2) / 5 + day - 1;
  const std::int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146097 + day_of_era - 719468;
}

CivilDate civil_from_days(std::int64_t days) {
  const std::int64_t z = days + 719468;
  const std::int64_t era = floor_div(z, 146097);
  const std::int64_t day_of_era = z - era * 146097;
  const std::int64_t year_of_era = (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const std::int64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const std::int64_t mp = (5 * day_of_year + 2) / 153;
  const auto day = static_cast<unsigned>(day_of_year - (153 * mp + 2) / 5 + 1);
  const auto month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  return {year_of_era + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

std::optional<int> two_digit_field(std::string_view date) {
  if (date.size() < 10) return std::nullopt;
  const char first = date[8];
  const char second = date[9];
  if (!is_digit(second)) return std::nullopt;
  if (is_digit(first)) return (first - '0') * 10 + (second - '0');
  if (first == '+') return second - '0';
  if (first == '-') return -(second - '0');
  return std::nullopt;
}

bool digits_at_positions(std::span<const int> positions, std::string_view text) {
  if (text.size() != 24) return false;
  for (int position : positions) {
    assert(position >= 0 && position < 24);
    if (!is_digit(text[static_cast<size_t>(position)])) return false;
  }
  return true;
}

std::string daily_backup_name(base::SystemTime t) {
  const std::int64_t seconds = std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
  const CivilDate date = civil_from_days(seconds < 0 ? 0 : seconds / 86400);
  return fmt::format("daily-{:04}-{:02}-{:02}.sqlite", date.year, date.month, date.day);
}

}  // namespace tarno::store
