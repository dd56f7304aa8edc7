// The figures derived from the rows the statistics build collects: calendar
// levels, favourite weekday and peak month, narrator and device rankings, the
// library portrait and the yearly summary picks. Every pick has a full
// tie-break, so one library always gives the same figures; only
// portrait_build reads the database.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "reading/stats.h"

namespace tarno::reading {

struct DayCounters {
  std::uint32_t finished = 0, seconds = 0, events = 0;
};
using DayMap = std::map<std::string, DayCounters, std::less<>>;  // found by views too
struct PairCounters {
  std::uint32_t first = 0, second = 0;  // narrators: seconds, events; devices: events, books
};
using CounterMap = std::map<std::string, PairCounters>;

[[nodiscard]] std::uint32_t saturating_add(std::uint32_t a, std::uint64_t b);
[[nodiscard]] std::uint32_t clamp_u32(std::int64_t value);

[[nodiscard]] std::vector<CalendarDay> calendar_days_build(const DayMap& days);
[[nodiscard]] std::optional<std::uint8_t> favourite_weekday_pick(const std::vector<CalendarDay>& calendar);
[[nodiscard]] std::optional<std::uint8_t> peak_month_pick(const std::vector<FinishedBook>& finished,
                                                          const std::vector<CalendarDay>& calendar);
[[nodiscard]] std::optional<std::string> top_narrator_pick(const CounterMap& narrators);
[[nodiscard]] std::vector<std::string> device_ranking(const CounterMap& devices);
// With `live_filter` the books are those of the LiveBookFilter installed on
// `db` for `kind_condition`. Errors: the converted failure of a statement.
[[nodiscard]] Result<Portrait> portrait_build(sql::Database& db, bool has_origin, std::string_view kind_condition,
                                              const std::map<std::string, std::uint32_t>& statuses,
                                              bool live_filter = false,
                                              const std::vector<PortraitEntry>* formats = nullptr);
[[nodiscard]] std::optional<std::int32_t> published_year(std::string_view published);
[[nodiscard]] BookHighlight book_highlight_of(const FinishedBook& book);

struct UnwrappedInputs {
  std::uint32_t sync_count = 0, sent_books = 0, listen_seconds = 0;
  std::vector<std::string> devices;
  std::optional<std::string> top_narrator;
};
[[nodiscard]] Unwrapped unwrapped_build(const std::vector<FinishedBook>& finished, const AuthorsMap& authors,
                                        const UnwrappedInputs& inputs);

}  // namespace tarno::reading
