// Reader content service timings. Figures the issue names:
//   open 5 MB EPUB <= 30 ms; serve and sanitise a 200 KB chapter <= 5 ms;
//   a 32 MiB hostile chapter <= 1 s; a comic page sniffed and served <= 2 ms;
//   panel detection of one page <= 50 ms.
#include <cstdlib>
#include <map>
#include <random>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "bookserve/bookserve_test_support.h"
#include "bookserve/panels.h"
#include "bookserve/scheme.h"
#include "bookserve/serve.h"

namespace {

using namespace tarno::bookserve;
using testing::TempDir;
using testing::write_zip;
using testing::ZipEntry;

std::string chapter(std::size_t bytes, int seed) {
  std::mt19937 rng(static_cast<unsigned>(seed));
  static const char* words[] = {"the", "reader", "walked", "into", "a", "quiet", "library", "where", "books", "slept"};
  std::string body =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?><html xmlns=\"http://www.w3.org/1999/xhtml\"><head>"
      "<title>Chapter</title><link rel=\"stylesheet\" href=\"../style.css\"/></head><body><h1 id=\"c\">Chapter</h1>";
  while (body.size() < bytes) {
    body += "<p class=\"para\" style=\"text-indent:1em\">";
    for (int w = 0; w < 60; ++w) {
      body += words[rng() % 10];
      body += (w % 17 == 0) ? " <em>emphasis</em> " : " ";
    }
    body += "<a href=\"#c\">back</a> <img src=\"../images/a.png\" alt=\"\"/></p>\n";
  }
  return body + "</body></html>";
}

std::string hostile(std::size_t bytes) {
  // Unterminated comments and CDATA, stray markup, entity floods, broken
  // references, scripts and handlers, all repeated to the size asked.
  const std::string unit =
      "<!-- <![CDATA[ <x y=\"1\" <p onclick=\"x()\">t &amp && &#xD800; &nbsp; &bogus; <script>x</script>"
      "<a href=\"javascript:x\">l</a><div style=\"background:url(http://e/x)\"> <? <!x \n";
  std::string out;
  out.reserve(bytes);
  while (out.size() + unit.size() <= bytes) out += unit;
  return out;
}

struct Books {
  TempDir dir;
  std::shared_ptr<const ReaderBook> big;
  std::shared_ptr<const ReaderBook> hostile_book;
  std::map<int, std::shared_ptr<const ReaderBook>> smaller_hostile;  // by MiB, to show the time is linear
  std::shared_ptr<const ComicBook> comic;
  std::filesystem::path big_path;
  GreyImage page;

  std::shared_ptr<const ReaderBook> hostile_epub(int mib) {
    auto h = testing::epub_entries("3.0", {{"h.xhtml", "x"}});
    h.back().data = hostile(static_cast<std::size_t>(mib) << 20);
    h.back().deflate = false;  // stored: the ratio limit would refuse it deflated
    const auto path = dir / fmt::format("hostile{}.epub", mib);
    if (!write_zip(path, h)) std::abort();
    auto book = reader_book_open(path.string(), reader_book_limits());
    if (!book) std::abort();
    return std::make_shared<const ReaderBook>(std::move(*book));
  }

  Books() {
    std::vector<std::pair<std::string, std::string>> chapters;
    for (int i = 0; i < 40; ++i) chapters.push_back({fmt::format("c{}.xhtml", i), chapter(200 * 1024, i)});
    auto entries = testing::epub_entries("3.0", chapters);
    // Incompressible images make the file about 5 MB on disk.
    std::mt19937 rng(7);
    for (int i = 0; i < 4; ++i) {
      std::vector<std::uint8_t> noise(1000 * 1000);
      for (auto& b : noise) b = static_cast<std::uint8_t>(rng());
      entries.push_back({fmt::format("OEBPS/images/n{}.png", i), testing::png_grey(1000, 1000, noise)});
    }
    big_path = dir / "big.epub";
    if (!write_zip(big_path, entries)) std::abort();
    auto book = reader_book_open(big_path.string(), reader_book_limits());
    if (!book) std::abort();
    big = std::make_shared<const ReaderBook>(std::move(*book));

    hostile_book = hostile_epub(32);
    for (int mib : {8, 16}) smaller_hostile[mib] = hostile_epub(mib);

    // A comic page of 1600 x 2400 with four panels.
    const std::uint32_t w = 1600, hgt = 2400;
    std::vector<std::uint8_t> px(w * hgt, 255);
    for (auto [x0, y0, x1, y1] : std::vector<std::array<std::uint32_t, 4>>{
             {40, 40, 780, 1150}, {820, 40, 1560, 1150}, {40, 1250, 1560, 1800}, {40, 1850, 1560, 2360}})
      for (std::uint32_t y = y0; y < y1; ++y)
        for (std::uint32_t x = x0; x < x1; ++x) px[y * w + x] = static_cast<std::uint8_t>((x * 7 + y * 3) % 160);
    const std::string png = testing::png_grey(w, hgt, px);
    if (!write_zip(dir / "comic.cbz", {{"001.png", png}, {"002.png", png}})) std::abort();
    auto c = comic_archive_open((dir / "comic.cbz").string(), comic_book_limits());
    if (!c) std::abort();
    comic = std::make_shared<const ComicBook>(std::move(*c));
    auto grey = comic_page_decode(*comic, 0);
    if (!grey) std::abort();
    auto small = grey_downscale(grey->pixels, grey->width, grey->height);
    page = std::move(*small);
  }
};

Books& books() {
  static Books b;
  return b;
}

void BM_OpenEpub5MB(benchmark::State& state) {
  const auto path = books().big_path.string();
  state.counters["file_MB"] = static_cast<double>(std::filesystem::file_size(path)) / 1e6;
  for (auto _ : state) {
    auto book = reader_book_open(path, reader_book_limits());
    benchmark::DoNotOptimize(book);
  }
}
BENCHMARK(BM_OpenEpub5MB)->Unit(benchmark::kMillisecond);

void BM_ServeChapter200KB(benchmark::State& state) {
  const ReaderBook& book = *books().big;
  for (auto _ : state) {
    auto doc = package_document_read(book, "OEBPS/c3.xhtml");
    if (!doc) std::abort();
    benchmark::DoNotOptimize(doc);
  }
}
BENCHMARK(BM_ServeChapter200KB)->Unit(benchmark::kMillisecond);

void BM_ServeHostileChapter32MiB(benchmark::State& state) {
  const ReaderBook& book = *books().hostile_book;
  for (auto _ : state) {
    auto doc = package_document_read(book, "OEBPS/h.xhtml");
    state.counters["served"] = doc.has_value();
    benchmark::DoNotOptimize(doc);
  }
}
BENCHMARK(BM_ServeHostileChapter32MiB)->Unit(benchmark::kMillisecond)->Iterations(3);

// The same hostile text at 8 and 16 MiB: with the 32 MiB figure above, the
// time per MiB should stay flat.
void BM_ServeHostileChapterSmaller(benchmark::State& state) {
  const ReaderBook& book = *books().smaller_hostile.at(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto doc = package_document_read(book, "OEBPS/h.xhtml");
    if (!doc) std::abort();
    benchmark::DoNotOptimize(doc);
  }
  state.SetBytesProcessed(state.iterations() * (state.range(0) << 20));
}
BENCHMARK(BM_ServeHostileChapterSmaller)->Arg(8)->Arg(16)->Unit(benchmark::kMillisecond)->Iterations(6);

void BM_ServeComicPage(benchmark::State& state) {
  BookSchemeContext context;
  context.session_book = [](std::string_view) -> std::optional<SessionBook> { return SessionBook(books().comic); };
  const std::string id(32, 'a');
  const SchemeCall call{"GET", "tabook://localhost/" + id + "/page/1", "reader-" + id, {}};
  for (auto _ : state) {
    auto answer = reader_scheme_handle(context, call);
    if (answer.status != 200) std::abort();
    benchmark::DoNotOptimize(answer);
  }
}
BENCHMARK(BM_ServeComicPage)->Unit(benchmark::kMillisecond);

void BM_PanelDetection(benchmark::State& state) {
  const GreyImage& page = books().page;
  for (auto _ : state) {
    const auto [level, match] = page_background(page);
    auto panels = comic_page_panels(page, level, false);
    if (panels.size() != 4) std::abort();
    benchmark::DoNotOptimize(panels);
  }
}
BENCHMARK(BM_PanelDetection)->Unit(benchmark::kMillisecond);

void BM_PanelDetectionWithDecode(benchmark::State& state) {
  for (auto _ : state) {
    auto grey = comic_page_decode(*books().comic, 0);
    auto small = grey_downscale(grey->pixels, grey->width, grey->height);
    const auto [level, match] = page_background(*small);
    benchmark::DoNotOptimize(comic_page_panels(*small, level, false));
  }
}
BENCHMARK(BM_PanelDetectionWithDecode)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
