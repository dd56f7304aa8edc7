// Importing 2,000 generated books (nine EPUBs to one CBZ, each with a cover
// image) into an empty library and into one already holding 100,000
// generated books: the whole pipeline (expansion, job rows, intake on all
// workers, grouped recording with its flushes). Reports books per second.
// TB_BENCH_DIR keeps the generated 100,000-book library between runs;
// TB_BENCH_NOT_DURABLE=1 skips the flushes, to see what they cost.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "generate.h"
#include "import/import_runner.h"
#include "import/import_source.h"
#include "opening/store_open.h"
#include "store/test_folder.h"
#include "reader/test_zip.h"

namespace {

namespace fs = std::filesystem;
using namespace ::tarno::book;
using namespace ::tarno::store;
using namespace ::tarno::records;
using namespace ::tarno::opening;
using namespace ::tarno::import;

constexpr int kBooks = 2000;

const std::string kContainer =
    "<?xml version='1.0'?><container xmlns='urn:oasis:names:tc:opendocument:xmlns:container'><rootfiles>"
    "<rootfile full-path='OEBPS/content.opf' media-type='application/oebps-package+xml'/></rootfiles></container>";

// A small valid PNG (1x1, RGBA).
const std::string kPng(
    "\x89PNG\r\n\x1a\n\x00\x00\x00\rIHDR\x00\x00\x00\x01\x00\x00\x00\x01\x08\x06\x00\x00\x00\x1f\x15\xc4\x89\x00"
    "\x00\x00\rIDATx\x9c"
    "c\xf8\xcf\xc0\xf0\x1f\x00\x05\x00\x01\xff\x89\x99=\x1d\x00\x00\x00\x00IEND\xae"
    "B`\x82",
    70);

void make_books(const fs::path& folder) {
  for (int i = 0; i < kBooks; ++i) {
    const std::string n = std::to_string(i);
    if (i % 10 == 9) {
      tarno::reader::testing::write_zip(folder / ("Comic Issue " + n + ".cbz"),
                                        {{"001.png", kPng},
                                         {"002.png", kPng},
                                         {"003.png", kPng},
                                         {"ComicInfo.xml", "<ComicInfo><Number>" + n + "</Number></ComicInfo>"}});
      continue;
    }
    const std::string opf =
        "<?xml version='1.0'?><package xmlns='http://www.idpf.org/2007/opf' version='3.0'>"
        "<metadata xmlns:dc='http://purl.org/dc/elements/1.1/'><dc:title>Book " +
        n + "</dc:title><dc:creator>Author " + std::to_string(i % 97) +
        "</dc:creator></metadata><manifest><item id='c' href='c.xhtml' media-type='application/xhtml+xml'/>"
        "<item id='img' href='cover.png' media-type='image/png' properties='cover-image'/></manifest>"
        "<spine><itemref idref='c'/></spine></package>";
    tarno::reader::testing::write_zip(folder / ("book-" + n + ".epub"),
                                      {{"mimetype", "application/epub+zip"},
                                       {"META-INF/container.xml", kContainer},
                                       {"OEBPS/content.opf", opf},
                                       {"OEBPS/cover.png", kPng},
                                       {"OEBPS/c.xhtml", "<html><body><p>Text " + n + "</p></body></html>", true}});
  }
}

// A generated library of `books` books, made once (kept under TB_BENCH_DIR
// when set), copied into `target` for each run.
bool library_copy(std::int64_t books, const fs::path& target) {
  static tarno::testing::TestFolder made_here;
  const char* kept = std::getenv("TB_BENCH_DIR");
  const fs::path made = (kept ? fs::path(kept) : made_here.path()) / ("import-base-" + std::to_string(books));
  if (!fs::exists(made / ".tarnobooks" / "library.sqlite")) {
    fs::create_directories(made);
    tarno::bench::GenerateOptions options;
    options.books = books;
    if (std::string error = tarno::bench::generate_library(made, options); !error.empty()) {
      std::fprintf(stderr, "generate: %s\n", error.c_str());
      return false;
    }
  }
  std::error_code ec;
  fs::copy(made, target, fs::copy_options::recursive, ec);
  return !ec;
}

void BM_Import(benchmark::State& state) {
  const std::int64_t library_books = state.range(0);
  tarno::testing::TestFolder sources;
  make_books(sources.path());
  for (auto _ : state) {
    state.PauseTiming();
    tarno::testing::TestFolder dir;
    if (library_books > 0 && !library_copy(library_books, dir / "lib")) {
      state.SkipWithError("library not generated");
      return;
    }
    auto library = library_books > 0 ? library_store_open(dir / "lib", {"bench", LibraryOpenOptions::Mode::normal},
                                                          LibraryNames{"Unknown Author", "Untitled"})
                                     : library_create_at(dir / "lib", {"bench", LibraryOpenOptions::Mode::normal},
                                                         LibraryNames{"Unknown Author", "Untitled"}, false);
    if (!library) {
      state.SkipWithError("library not created");
      return;
    }
    std::mutex mutex;
    LibraryAccess access = [&](const LibraryAction& action) {
      std::lock_guard lock(mutex);
      action(**library);
      return true;
    };
    JobControl control;
    ImportRunOptions options = import_default_options();
    options.cover_root = dir / "cache";
    if (std::getenv("TB_BENCH_NOT_DURABLE")) options.durable_copies = false;
    state.ResumeTiming();
    bool ok = false;
    access([&](Library& lib) { ok = import_job_begin(lib, import_paths_expand({sources.path()})).has_value(); });
    auto outcome = import_job_run(access, control, options, [](const ImportJobCounts&, ImportJobState) {});
    if (!ok || !outcome || *outcome != ImportRunOutcome::finished) state.SkipWithError("import did not finish");
  }
  state.counters["books_per_s"] = benchmark::Counter(
      static_cast<double>(kBooks) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
// Arg: books already in the library.
BENCHMARK(BM_Import)->Arg(0)->Arg(100'000)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
