// Loading and saving devices.json with 100 known readers (50 sent books each)
// and 20 finished send jobs of 5,000 items (about 50 MB of text).
#include <benchmark/benchmark.h>

#include "base/atomic_file.h"
#include "devices/records_io.h"
#include "devices/store.h"
#include "devices/test_support.h"

namespace {

using namespace tarno::devices;

const testing::TempDir& folder() {
  static testing::TempDir dir;
  static bool made = false;
  if (!made) {
    Records r;
    r.version = 1;
    for (int i = 0; i < 100; ++i) r.devices.push_back(testing::sample_device(i, 50));
    for (int i = 0; i < 20; ++i) r.jobs.push_back(testing::sample_job(i, 5000));
    if (!tarno::base::write_file_atomic(dir / "devices.json", records_serialize(r))) std::abort();
    made = true;
  }
  return dir;
}

void BM_LoadDevicesJson(benchmark::State& state) {
  const auto& dir = folder();
  std::size_t items = 0;
  for (auto _ : state) {
    LoadResult loaded = devices_json_load(dir.path());
    items = 0;
    for (const Job& j : loaded.store.records.jobs) items += j.items.size();
    benchmark::DoNotOptimize(loaded);
  }
  if (items != 100'000) state.SkipWithError("not every item was loaded");
  state.counters["bytes"] = static_cast<double>(std::filesystem::file_size(dir / "devices.json"));
}
BENCHMARK(BM_LoadDevicesJson)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The parts of a load: reading the bytes, then parsing them into records.
void BM_ReadDevicesJsonBytes(benchmark::State& state) {
  const auto& dir = folder();
  for (auto _ : state) benchmark::DoNotOptimize(tarno::base::read_file(dir / "devices.json", std::size_t{1} << 30));
}
BENCHMARK(BM_ReadDevicesJsonBytes)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_ParseDevicesJsonText(benchmark::State& state) {
  std::string text = tarno::base::read_file(folder() / "devices.json", std::size_t{1} << 30).value();
  for (auto _ : state) benchmark::DoNotOptimize(records_parse(text));
}
BENCHMARK(BM_ParseDevicesJsonText)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_SerializeDevicesJson(benchmark::State& state) {
  LoadResult loaded = devices_json_load(folder().path());
  for (auto _ : state) benchmark::DoNotOptimize(records_serialize(loaded.store.records));
}
BENCHMARK(BM_SerializeDevicesJson)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
