// Command-name lookup of the dispatcher: a hit, a miss by length and a miss
// by bytes. The "allocs" counter must stay 0: lookup allocates nothing.

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include <benchmark/benchmark.h>

#include "app/shell/command_table.h"

namespace {
std::atomic<long> allocations{0};
}

void* operator new(std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
// Paired with the replaced operator new above, so free() matches malloc().
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

void lookup(benchmark::State& state, const std::string& name, bool expect_hit) {
  (void)tarno::app::shell::find_command("warm_up_table");  // the table is built on first use
  long before = allocations.load();
  for (auto _ : state) {
    // A const pointer: the read-write form of DoNotOptimize is miscompiled by g++ 12 here.
    const auto* const row = tarno::app::shell::find_command(name);
    benchmark::DoNotOptimize(row);
    if ((row != nullptr) != expect_hit) {
      state.SkipWithError(("unexpected lookup result for " + name).c_str());
      break;
    }
  }
  state.counters["allocs"] = static_cast<double>(allocations.load() - before);
}

void BM_LookupHit(benchmark::State& s) { lookup(s, "window_caption", true); }
void BM_LookupMissByLength(benchmark::State& s) { lookup(s, "settings_notes_sync_choose_folde", false); }
void BM_LookupMissByBytes(benchmark::State& s) { lookup(s, "window_captioN", false); }

BENCHMARK(BM_LookupHit);
BENCHMARK(BM_LookupMissByLength);
BENCHMARK(BM_LookupMissByBytes);

}  // namespace

BENCHMARK_MAIN();
