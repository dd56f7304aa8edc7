#include "reading/calibre_progress.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace tarno::reading {
namespace {

TEST(CalibreProgress, CopiesEverythingAndCallsWithNoLockHeld) {
  MigrationProgress progress;
  MigrationShared shared;
  progress.counters = {1, 2, 3, 4, 5, 6, 7, 8};
  shared.value = 42;
  std::vector<MigrationProgressReport> seen;
  MigrationReporter reporter{9, &progress, &shared, [&](const MigrationProgressReport& r) {
                               // Both locks must be free while the reporter runs.
                               EXPECT_TRUE(progress.mutex.try_lock());
                               progress.mutex.unlock();
                               EXPECT_TRUE(shared.mutex.try_lock());
                               shared.mutex.unlock();
                               seen.push_back(r);
                             }};
  job_progress_emit(reporter, 3);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], (MigrationProgressReport{9, {1, 2, 3, 4, 5, 6, 7, 8}, 42, 3}));
}

TEST(CalibreProgress, CountersAreCopiedTogether) {
  MigrationProgress progress;
  MigrationShared shared;
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (std::uint64_t n = 1; !stop; ++n) {
      std::lock_guard lock(progress.mutex);
      progress.counters.fill(n);
    }
  });
  bool torn = false;
  MigrationReporter reporter{0, &progress, &shared, [&](const MigrationProgressReport& r) {
                               for (std::uint64_t c : r.counters) torn = torn || c != r.counters[0];
                             }};
  for (int i = 0; i < 2000; ++i) job_progress_emit(reporter, 0);
  stop = true;
  writer.join();
  EXPECT_FALSE(torn);
}

}  // namespace
}  // namespace tarno::reading
