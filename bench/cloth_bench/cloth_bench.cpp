// Generated-cover and cover-cache costs: painting the cloth texture alone,
// rendering a whole cover to JPEG, and sweeping a cache of 20,000 files of
// which half are referenced.
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "meta/cloth.h"
#include "meta/cloth_cover.h"
#include "meta/cover_sweep.h"

namespace {

namespace fs = std::filesystem;

void BM_ClothTexture(benchmark::State& state) {
  tarno::meta::CoverCanvas canvas;
  for (auto _ : state) {
    tarno::meta::cloth_texture_paint(canvas, 2);
    benchmark::DoNotOptimize(canvas.pixels.data());
  }
}
BENCHMARK(BM_ClothTexture)->Unit(benchmark::kMillisecond);

void BM_ClothCoverRender(benchmark::State& state) {
  const tarno::meta::ClothCoverText text{"The Strange Case of Doctor Jekyll and Mister Hyde", "Robert Louis Stevenson",
                                         "Classics \xC2\xB7 4"};
  for (auto _ : state) benchmark::DoNotOptimize(tarno::meta::cloth_cover_render(text));
}
BENCHMARK(BM_ClothCoverRender)->Unit(benchmark::kMillisecond);

void BM_CoverCacheSweep(benchmark::State& state) {
  const fs::path root = fs::temp_directory_path() / ("cloth_bench_" + std::to_string(::getpid()));
  std::vector<std::string> keys;
  for (int i = 0; i < 10'000; ++i) {
    const std::string key = fmt::format("{:064x}", i * 2654435761u);
    const fs::path shard = root / "covers" / key.substr(0, 2);
    fs::create_directories(shard);
    std::ofstream(shard / (key + ".jpg")) << "x";
    fs::create_directories(root / "thumbs" / key.substr(0, 2));
    std::ofstream(root / "thumbs" / key.substr(0, 2) / (key + ".jpg")) << "x";
    if (i % 2 == 0) keys.push_back(key);
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(tarno::meta::cover_cache_sweep(root, "1", keys, std::chrono::system_clock::now()));
  }
  fs::remove_all(root);
}
BENCHMARK(BM_CoverCacheSweep)->Unit(benchmark::kMillisecond);

}  // namespace
BENCHMARK_MAIN();
