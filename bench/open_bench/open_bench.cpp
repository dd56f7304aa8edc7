// Median time of library_store_open (writable, the usual path) on a library
// of 100,000 generated books.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>

#include "generate.h"
#include "opening/store_open.h"
#include "sql/sql.h"
#include "store/beside.h"

namespace {

namespace fs = std::filesystem;

struct Fixture {
  fs::path dir;
  bool owned = false;
  Fixture() {
    if (const char* given = std::getenv("TB_LIBRARY_DIR")) {
      dir = given;
      return;
    }
    std::string pattern = (fs::temp_directory_path() / "tb-open-bench-XXXXXX").string();
    dir = ::mkdtemp(pattern.data());
    owned = true;
    tarno::bench::GenerateOptions options;
    if (const char* books = std::getenv("TB_BOOKS")) options.books = std::atoll(books);
    std::string error = tarno::bench::generate_library(dir, options);
    if (!error.empty()) std::abort();
  }
  ~Fixture() {
    std::error_code ec;
    if (owned) fs::remove_all(dir, ec);
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_LibraryOpen(benchmark::State& state) {
  const fs::path dir = fixture().dir;
  for (auto _ : state) {
    auto lib = tarno::opening::library_store_open(dir, {"bench", tarno::store::LibraryOpenOptions::Mode::normal},
                                                  std::nullopt);
    if (!lib) {
      state.SkipWithError(lib.error().display().c_str());
      break;
    }
    benchmark::DoNotOptimize(lib);
  }
}
BENCHMARK(BM_LibraryOpen)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// Takes the kept sidebar counts out, as a build without them leaves a library.
void counts_drop(const fs::path& dir) {
  auto db = tarno::sql::Database::open((dir / ".tarnobooks" / "library.sqlite").string(), SQLITE_OPEN_READWRITE);
  if (!db || !db->exec("DROP TABLE IF EXISTS facet_tally; DROP TABLE IF EXISTS shared_keys").has_value()) {
    std::abort();
  }
}

// The first writable open of a library without the counts: the open itself
// (timed), and the counting beside it until the counts are made ("beside_ms").
void BM_LibraryOpenUncounted(benchmark::State& state) {
  const fs::path dir = fixture().dir;
  double beside_ms = 0;
  for (auto _ : state) {
    state.PauseTiming();
    counts_drop(dir);
    state.ResumeTiming();
    auto lib = tarno::opening::library_store_open(dir, {"bench", tarno::store::LibraryOpenOptions::Mode::normal},
                                                  std::nullopt);
    state.PauseTiming();
    if (!lib) {
      state.SkipWithError(lib.error().display().c_str());
      break;
    }
    const auto start = std::chrono::steady_clock::now();
    tarno::store::library_beside_wait(**lib, false);
    beside_ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    lib->reset();
    state.ResumeTiming();
  }
  state.counters["beside_ms"] = beside_ms / static_cast<double>(state.iterations());
}
BENCHMARK(BM_LibraryOpenUncounted)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
