// Median time of library_store_open (writable, the usual path) on a library
// of 100,000 generated books.
#include <cstdlib>
#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>

#include "generate.h"
#include "opening/store_open.h"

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

}  // namespace

BENCHMARK_MAIN();
