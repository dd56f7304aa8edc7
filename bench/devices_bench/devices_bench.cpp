// Loading and saving devices.json with 100 known readers (50 sent books each)
// and 20 finished send jobs of 5,000 items (about 50 MB of text).
#include <sys/resource.h>

#include <memory>

#include <benchmark/benchmark.h>
#include <simdjson.h>

#include "base/atomic_file.h"
#include "devices/json_split.h"
#include "devices/parallel.h"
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

// Page faults of the process so far: on a machine where each one is dear, the
// count says more than the time, which other loads on the machine swing.
long page_faults() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt + usage.ru_majflt;
}

void BM_LoadDevicesJson(benchmark::State& state) {
  const auto& dir = folder();
  std::size_t items = 0;
  const long faults_before = page_faults();
  for (auto _ : state) {
    LoadResult loaded = devices_json_load(dir.path());
    items = 0;
    for (const Job& j : loaded.store.records.jobs) items += j.items.size();
    benchmark::DoNotOptimize(loaded);
  }
  if (items != 100'000) state.SkipWithError("not every item was loaded");
  state.counters["bytes"] = static_cast<double>(std::filesystem::file_size(dir / "devices.json"));
  state.counters["faults"] =
      benchmark::Counter(static_cast<double>(page_faults() - faults_before), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_LoadDevicesJson)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The load alone: the records are freed with the clock stopped, as start-up
// keeps them.
void BM_LoadDevicesJsonKept(benchmark::State& state) {
  const auto& dir = folder();
  for (auto _ : state) {
    auto loaded = std::make_unique<LoadResult>(devices_json_load(dir.path()));
    benchmark::DoNotOptimize(loaded);
    state.PauseTiming();
    loaded.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_LoadDevicesJsonKept)->Unit(benchmark::kMillisecond)->MinTime(2.0);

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

// The JSON document alone, with a fresh parser each time (as a load has) and
// with one parser kept warm: the difference is the cost of fresh memory.
void BM_ParseDevicesJsonDom(benchmark::State& state) {
  std::string text = tarno::base::read_file(folder() / "devices.json", std::size_t{1} << 30).value();
  const std::size_t length = text.size();
  text.resize(length + simdjson::SIMDJSON_PADDING);
  simdjson::dom::parser kept;
  for (auto _ : state) {
    simdjson::dom::parser fresh;
    simdjson::dom::parser& parser = state.range(0) == 0 ? fresh : kept;
    simdjson::dom::element root;
    if (parser.parse(text.data(), length, false).get(root) != simdjson::SUCCESS) state.SkipWithError("parse");
    benchmark::DoNotOptimize(root);
  }
}
BENCHMARK(BM_ParseDevicesJsonDom)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Finding the elements of the long lists, then parsing and reading them on
// several threads (the path of a large file).
void BM_SplitDevicesJson(benchmark::State& state) {
  std::string text = tarno::base::read_file(folder() / "devices.json", std::size_t{1} << 30).value();
  const std::size_t length = text.size();
  text.resize(length + simdjson::SIMDJSON_PADDING);
  std::size_t elements = 0;
  for (auto _ : state) {
    auto split = json_split_lists(std::string_view(text.data(), length), reader_threads());
    if (!split) {
      state.SkipWithError("the text does not split");
      break;
    }
    elements = 0;
    for (const SplitList& list : split->lists) elements += list.elements.size();
    benchmark::DoNotOptimize(split);
  }
  state.counters["elements"] = static_cast<double>(elements);
}
BENCHMARK(BM_SplitDevicesJson)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_ParseSplitDevicesJson(benchmark::State& state) {
  std::string text = tarno::base::read_file(folder() / "devices.json", std::size_t{1} << 30).value();
  const std::size_t length = text.size();
  text.resize(length + simdjson::SIMDJSON_PADDING);
  for (auto _ : state) {
    auto parsed = records_parse_split(text.data(), length);
    if (!parsed) {
      state.SkipWithError("the text does not split");
      break;
    }
    benchmark::DoNotOptimize(parsed);
  }
}
BENCHMARK(BM_ParseSplitDevicesJson)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_SerializeDevicesJson(benchmark::State& state) {
  LoadResult loaded = devices_json_load(folder().path());
  for (auto _ : state) benchmark::DoNotOptimize(records_serialize(loaded.store.records));
}
BENCHMARK(BM_SerializeDevicesJson)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
