// UTC time stamps: the one formatter of ISO-8601 text with milliseconds
// ("2026-12-17T06:06:16.123Z"), its parser, and an injectable clock for tests.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tarno::base {

using SystemTime = std::chrono::system_clock::time_point;

// Formats `t` as "YYYY-MM-DDTHH:MM:SS.mmmZ" (milliseconds truncated).
[[nodiscard]] std::string format_utc(SystemTime t);
// Parses the form above; also accepts no fraction and offsets "+hh:mm".
[[nodiscard]] std::optional<SystemTime> parse_utc(std::string_view text);
// Milliseconds since the Unix epoch.
[[nodiscard]] std::int64_t unix_millis(SystemTime t);
// "YYYYMMDDTHHMMSSZ", the compact stamp used in names of files set aside.
[[nodiscard]] std::string compact_utc(SystemTime t);

// The wall clock, replaceable in tests (REQUIRES: set before threads read it).
SystemTime now();
void set_clock_for_tests(std::function<SystemTime()> clock);  // empty = real clock
[[nodiscard]] std::string now_utc();

}  // namespace tarno::base
