#include "store/time_text.h"

#include <cmath>
#include <ctime>

#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "textkey/unicode_text.h"

namespace tarno::store {
namespace {

struct Civil {
  long long year;
  unsigned month;
  unsigned day;
};

// Proleptic Gregorian civil-from-days (eras of 146097 days starting in March).
Civil civil_from_days(long long z) {
  z += 719468;
  const long long era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const long long y = static_cast<long long>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  return {m <= 2 ? y + 1 : y, m, d};
}

long long days_from_civil(long long y, unsigned m, unsigned d) {
  y -= m <= 2;
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<long long>(doe) - 719468;
}

bool digit(char c) { return c >= '0' && c <= '9'; }

int number(std::string_view text, std::size_t pos, std::size_t len) {
  int n = 0;
  for (std::size_t i = pos; i < pos + len; ++i) n = n * 10 + (text[i] - '0');
  return n;
}

bool dropped_in_display(UChar32 c) {
  return c <= 0x1F || (c >= 0x7F && c <= 0x9F) || (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2066 && c <= 0x2069) || c == 0xFEFF;
}

}  // namespace

std::string format_utc_timestamp(base::SystemTime t) {
  using namespace std::chrono;
  auto since = t.time_since_epoch();
  if (since.count() < 0) since = decltype(since)::zero();
  const long long secs = duration_cast<seconds>(since).count();
  const long long millis = duration_cast<milliseconds>(since).count() % 1000;
  const long long days = secs / 86400;
  const long long rem = secs % 86400;
  const Civil c = civil_from_days(days);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", c.year, c.month, c.day, rem / 3600, rem % 3600 / 60,
                     rem % 60, millis);
}

std::string now_timestamp() { return format_utc_timestamp(base::now()); }

std::optional<long long> iso_date_days(std::string_view text) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9}) {
    if (!digit(text[i])) return std::nullopt;
  }
  const int y = number(text, 0, 4), m = number(text, 5, 2), d = number(text, 8, 2);
  if (m < 1 || m > 12 || d < 1 || d > 31) return std::nullopt;
  const long long days = days_from_civil(y, static_cast<unsigned>(m), static_cast<unsigned>(d));
  const Civil back = civil_from_days(days);
  if (back.year != y || back.month != static_cast<unsigned>(m) || back.day != static_cast<unsigned>(d)) {
    return std::nullopt;
  }
  return days;
}

bool is_iso_date(std::string_view text) { return iso_date_days(text).has_value(); }

std::string civil_date_text(long long days) {
  const Civil c = civil_from_days(days);
  return fmt::format("{:04}-{:02}-{:02}", c.year, c.month, c.day);
}

bool is_utc_timestamp(std::string_view text) {
  if (text.size() != 24 || !is_iso_date(text.substr(0, 10))) return false;
  if (text[10] != 'T' || text[13] != ':' || text[16] != ':' || text[19] != '.' || text[23] != 'Z') return false;
  for (std::size_t i : {11, 12, 14, 15, 17, 18, 20, 21, 22}) {
    if (!digit(text[i])) return false;
  }
  return number(text, 11, 2) <= 23 && number(text, 14, 2) < 60 && number(text, 17, 2) < 60;
}

std::optional<std::string> local_day_of_timestamp(std::string_view text) {
  if (!is_utc_timestamp(text)) return std::nullopt;
  const long long days = *iso_date_days(text.substr(0, 10));
  const std::time_t secs = static_cast<std::time_t>(days * 86400 + number(text, 11, 2) * 3600 +
                                                    number(text, 14, 2) * 60 + number(text, 17, 2));
  std::tm local{};
  if (localtime_r(&secs, &local) == nullptr) return std::nullopt;
  std::string day = fmt::format("{:04}-{:02}-{:02}", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
  if (!is_iso_date(day)) return std::nullopt;
  return day;
}

std::string clean_display_text(std::string_view text) {
  // Walk code points; invalid bytes are kept as U+FFFD so the cut stays on
  // character boundaries.
  std::string kept;
  int count = 0;
  std::int32_t i = 0;
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto n = static_cast<std::int32_t>(text.size());
  while (i < n && count < 200) {
    UChar32 c;
    U8_NEXT(s, i, n, c);
    if (c < 0) c = 0xFFFD;
    if (dropped_in_display(c)) continue;
    char buf[4];
    std::int32_t len = 0;
    U8_APPEND_UNSAFE(reinterpret_cast<std::uint8_t*>(buf), len, c);
    kept.append(buf, static_cast<std::size_t>(len));
    ++count;
  }
  return std::string(textkey::detail::trim_white_space(kept));
}

Result<void> bookmark_valid(std::string_view locator, double fraction) {
  bool ok = !locator.empty() && locator.size() <= 2048 && std::isfinite(fraction) && fraction >= 0.0 && fraction <= 1.0;
  std::int32_t i = 0;
  const auto* s = reinterpret_cast<const std::uint8_t*>(locator.data());
  const auto n = static_cast<std::int32_t>(locator.size());
  while (ok && i < n) {
    UChar32 c;
    U8_NEXT(s, i, n, c);
    if (c >= 0 && (c < 0x20 || (c >= 0x7F && c <= 0x9F))) ok = false;
  }
  if (!ok) return fail(LibraryError::invalid("bookmark"));
  return {};
}

}  // namespace tarno::store
