// Metadata extraction from 1,000 generated EPUBs on all cores (books per second).
#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "meta/extract.h"
#include "reader/test_zip.h"

namespace {

using tarno::reader::testing::TempDir;
using tarno::reader::testing::write_zip;

const TempDir& library() {
  static TempDir dir;
  static bool made = false;
  if (!made) {
    const std::string png = std::string("\x89PNG\r\n\x1A\n", 8) + std::string(20000, 'p');
    for (int i = 0; i < 1000; ++i) {
      const std::string n = std::to_string(i);
      write_zip(dir / (n + ".epub"),
                {{"mimetype", "application/epub+zip"},
                 {"META-INF/container.xml",
                  "<container><rootfiles><rootfile full-path='OEBPS/content.opf' "
                  "media-type='application/oebps-package+xml'/></rootfiles></container>"},
                 {"OEBPS/content.opf",
                  "<package xmlns='http://www.idpf.org/2007/opf' version='3.0'><metadata "
                  "xmlns:dc='http://purl.org/dc/elements/1.1/'><dc:title>Book " +
                      n + "</dc:title><dc:creator id='a'>Author " + n +
                      "</dc:creator><meta refines='#a' property='role'>aut</meta><dc:language>en</dc:language>"
                      "<dc:identifier>urn:uuid:" +
                      n +
                      "</dc:identifier><dc:description>&lt;p&gt;A story.&lt;/p&gt;"
                      "</dc:description></metadata><manifest><item id='c' href='c.png' media-type='image/png' "
                      "properties='cover-image'/><item id='p' href='p.xhtml' media-type='application/xhtml+xml'/>"
                      "</manifest><spine><itemref idref='p'/></spine></package>",
                  true},
                 {"OEBPS/c.png", png},
                 {"OEBPS/p.xhtml", "<html><body><p>" + std::string(5000, 'x') + "</p></body></html>", true}});
    }
    made = true;
  }
  return dir;
}

void BM_ExtractThousandEpubs(benchmark::State& state) {
  const auto& dir = library();
  const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
  for (auto _ : state) {
    std::atomic<int> next{0};
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t)
      pool.emplace_back([&] {
        for (int i = next++; i < 1000; i = next++) {
          const std::string name = std::to_string(i) + ".epub";
          benchmark::DoNotOptimize(tarno::meta::book_meta_extract((dir / name).string(), name));
        }
      });
    for (auto& t : pool) t.join();
  }
  state.counters["books/s"] =
      benchmark::Counter(1000.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ExtractThousandEpubs)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
