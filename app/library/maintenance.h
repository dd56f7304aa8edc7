// Background upkeep of the open library: a thread that every 30 s runs the
// rename journal, writes the metadata archive when it lags, and starts the
// hourly upkeep (daily backup after an integrity check, cover cache sweep),
// the half-hourly file check and the library folder pick-up as tasks of their
// own. Timing uses LibraryState's monotonic clock; backup names the wall clock.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>

#include "store/library.h"

namespace tarno::app::ipc {
class App;
}

namespace tarno::app::library {

class LibraryState;
struct MaintenanceMarks;

inline constexpr std::int64_t kFileCheckRows = 500;
inline constexpr std::chrono::seconds kMaintenanceTick{30};
inline constexpr std::chrono::seconds kFileCheckEvery{1800};
inline constexpr std::chrono::seconds kUpkeepEvery{3600};
inline constexpr std::chrono::seconds kPickupSlow{120};
inline constexpr std::chrono::seconds kPickupFast{30};
inline constexpr std::chrono::seconds kArchiveGap{180};
inline constexpr std::chrono::seconds kCoverSweepEvery{86400};

using SteadyTime = std::chrono::steady_clock::time_point;

// True when at least `gap` lies between `since` and `now`; a reading before
// `since` (a clock that went back) is never due.
[[nodiscard]] bool elapsed_at_least(SteadyTime since, SteadyTime now, std::chrono::seconds gap);

struct MaintenanceDue {
  bool upkeep = false;
  bool file_check = false;
  bool pickup = false;
  bool operator==(const MaintenanceDue&) const = default;
};
// Which tasks are due at `now`; a due upkeep moves last_upkeep to `now` at
// once. Called inside LibraryState::with_marks.
[[nodiscard]] MaintenanceDue maintenance_due(MaintenanceMarks& marks, SteadyTime now);

// Whether the metadata archive is to be written: marked dirty and never
// written, or written at least 180 s before `now`.
[[nodiscard]] bool archive_due(bool dirty, std::optional<SteadyTime> written_at, SteadyTime now);

// A task of the maintenance thread, and the way it is started.
using MaintenanceTask = std::function<void(ipc::App&)>;
using TaskSpawner = std::function<void(ipc::App&, MaintenanceTask)>;
// Runs `task` on a new detached thread; a thread that cannot be made is logged.
void maintenance_task_spawn(ipc::App& app, MaintenanceTask task);

// One tick of the maintenance thread: rename journal, archive, then the due
// tasks through `spawn`. Nothing while no writable library is open.
void maintenance_tick(ipc::App& app, const TaskSpawner& spawn);

// One upkeep run: integrity check, today's backup and, once a day per
// library, the cover cache sweep. Runs never overlap.
void library_hourly_upkeep(ipc::App& app);

// Runs `step` on the open library under the library lock when it is still
// the library at `root`, writable, and no metadata embedding holds the gate;
// refreshes the status afterwards. Answers whether the step ran.
bool file_check_step(ipc::App& app, const std::filesystem::path& root,
                     const std::function<void(::tarno::store::Library&)>& step);

// One complete file check in batches; a second call while one runs returns at once.
void library_file_check_run(ipc::App& app);

// The maintenance thread's body. Never returns.
[[noreturn]] void library_maintenance_loop(ipc::App& app);

}  // namespace tarno::app::library
