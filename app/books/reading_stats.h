// The statistics page's one data command (books_reading_stats): the reading
// statistics of the books or comics space for one year or all time, built
// in one read snapshot on the blocking pool. Reads only; emits nothing.
#pragma once

#include <span>

#include "app/ipc/invocation.h"

namespace tarno::app::books {

inline constexpr std::int32_t kFirstStatsYear = 1970;
inline constexpr std::int32_t kLastStatsYear = 9999;

[[nodiscard]] std::span<const ipc::CommandRow> reading_stats_command_rows();

}  // namespace tarno::app::books
