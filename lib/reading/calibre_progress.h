// The calibre migration's progress report: the job's eight counters copied
// together under the progress lock, then its one shared 64-bit value under
// its own lock (never both locks at once), handed to the reporter with a
// value from the job's context and a flag of the caller's choosing.
//
//   job_progress_emit(reporter, kFlagRunning);  // on the migration's thread
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>

namespace tarno::reading {

inline constexpr std::size_t kMigrationCounters = 8;

// The counters in the order the migration keeps them.
struct MigrationProgress {
  std::mutex mutex;
  std::array<std::uint64_t, kMigrationCounters> counters{};
};

struct MigrationShared {
  std::mutex mutex;
  std::uint64_t value = 0;
};

struct MigrationProgressReport {
  std::uint64_t context = 0;
  std::array<std::uint64_t, kMigrationCounters> counters{};
  std::uint64_t shared = 0;
  std::uint8_t flag = 0;
  bool operator==(const MigrationProgressReport&) const = default;
};

struct MigrationReporter {
  std::uint64_t context = 0;
  MigrationProgress* progress = nullptr;  // REQUIRES: non-null
  MigrationShared* shared = nullptr;      // REQUIRES: non-null
  std::function<void(const MigrationProgressReport&)> report;
};

// Calls reporter.report once, with no lock held. The counters and the shared
// value may come from slightly different moments.
void job_progress_emit(const MigrationReporter& reporter, std::uint8_t flag);

}  // namespace tarno::reading
