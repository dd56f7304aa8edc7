// Background upkeep of the open library: a thread that every 30 s runs the
// rename journal and starts the half-hourly file check (files gone, changed
// or moved), and the file check itself, which holds the library lock only
// for its database steps and hashes files outside it.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>

#include "library/library.h"

namespace tarno::app::ipc {
class App;
}

namespace tarno::app::library {

inline constexpr std::int64_t kFileCheckRows = 500;
inline constexpr std::chrono::seconds kMaintenanceTick{30};
inline constexpr std::chrono::seconds kFileCheckEvery{1800};

// Runs `step` on the open library under the library lock when it is still
// the library at `root`, writable, and no metadata embedding holds the gate;
// refreshes the status afterwards. Answers whether the step ran.
bool file_check_step(ipc::App& app, const std::filesystem::path& root,
                     const std::function<void(::tarno::library::Library&)>& step);

// One complete file check in batches; a second call while one runs returns at once.
void library_file_check_run(ipc::App& app);

// The maintenance thread's body. Never returns.
[[noreturn]] void library_maintenance_loop(ipc::App& app);

}  // namespace tarno::app::library
