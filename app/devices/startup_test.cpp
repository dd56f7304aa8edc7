#include <gtest/gtest.h>

#include "base/atomic_file.h"
#include "app/devices/startup.h"
#include "devices/test_support.h"

namespace tarno::app::devices {
namespace {
namespace dv = tarno::devices;

TEST(DevicesStartup, OneDamagedRecordLeavesTheRestLoadedAndJobsInterrupted) {
  dv::testing::TempDir dir;
  ASSERT_TRUE(base::write_file_atomic(dir / "devices.json", R"({"version": 1,
    "devices": [{"key": "kobo:A", "vendor": "kobo", "name": "A", "added_at": "t"}, {"key": "kobo:B", "name": "B"}],
    "jobs": [{"id": "j", "device": "kobo:A", "library": "L", "created_at": "t", "state": "running", "items": []}]})"));
  DevicesState state;
  {
    std::lock_guard lock(state.mutex);
    devices_startup(state, dir.path(), true);
  }
  ASSERT_TRUE(state.store);
  ASSERT_EQ(state.store->records.devices.size(), 1u);
  EXPECT_EQ(state.store->records.devices[0].key, "kobo:A");
  ASSERT_EQ(state.store->records.jobs.size(), 1u);
  EXPECT_EQ(state.store->records.jobs[0].state, dv::JobState::interrupted);
  // Written at once: the file now holds the interrupted job and the good device only.
  auto reloaded = dv::devices_json_load(dir.path());
  EXPECT_TRUE(reloaded.problems.empty());
  EXPECT_EQ(reloaded.store.records.jobs[0].state, dv::JobState::interrupted);
  EXPECT_EQ(reloaded.store.records.devices.size(), 1u);
}

TEST(DevicesStartup, SavingBeforeLoadingDoesNothing) {
  DevicesState state;
  std::lock_guard lock(state.mutex);
  device_records_save(state);
  device_records_flush(state);
  EXPECT_FALSE(state.store);
}

}  // namespace
}  // namespace tarno::app::devices
