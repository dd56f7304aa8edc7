// Cover and book-reading costs of one file: storing a 1600 x 2400 JPEG cover
// with its thumbnail, reading a one-page PDF in a child process, and loading a
// 2 MB FB2 for its metadata.
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "fb2/model.h"
#include "meta/cover_store.h"
#include "image/encode.h"
#include "pdf/readout.h"

namespace {

namespace fs = std::filesystem;

std::vector<std::uint8_t> cover_jpeg() {
  const std::uint32_t w = 1600, h = 2400;
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(w) * h * 3);
  for (std::size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<std::uint8_t>((i * 7) ^ (i >> 11));
  const auto jpeg = tarno::image::jpeg_encode_rgb(rgb.data(), w, h, static_cast<std::size_t>(w) * 3, 85);
  return {jpeg->begin(), jpeg->end()};
}

void BM_CoverStoreNew(benchmark::State& state) {
  const fs::path root = fs::temp_directory_path() / ("cover_bench_" + std::to_string(::getpid()));
  const tarno::meta::ExtractedCover cover{cover_jpeg(), "image/jpeg"};
  int n = 0;
  for (auto _ : state) {
    char key[65];
    std::snprintf(key, sizeof key, "%064x", n++);
    benchmark::DoNotOptimize(tarno::meta::cover_store(root, key, cover));
  }
  fs::remove_all(root);
}
BENCHMARK(BM_CoverStoreNew)->Unit(benchmark::kMillisecond);

std::string one_page_pdf() {
  const std::string content = "BT /F1 12 Tf 72 700 Td (A page of text) Tj ET";
  const std::vector<std::string> bodies = {
      "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>",
      "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"};
  std::string out = "%PDF-1.4\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < bodies.size(); ++i) {
    offsets.push_back(out.size());
    out += std::to_string(i + 1) + " 0 obj\n" + bodies[i] + "\nendobj\n";
  }
  const std::size_t xref = out.size();
  out += "xref\n0 6\n0000000000 65535 f \n";
  for (const std::size_t o : offsets) {
    char line[32];
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", o);
    out += line;
  }
  return out + "trailer\n<< /Size 6 /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
}

void BM_PdfReadIsolated(benchmark::State& state) {
  const std::string pdf = one_page_pdf();
  for (auto _ : state) benchmark::DoNotOptimize(tarno::pdf::pdf_read_isolated(pdf, {}));
}
BENCHMARK(BM_PdfReadIsolated)->Unit(benchmark::kMillisecond);

void BM_PdfReadInProcess(benchmark::State& state) {
  const std::string pdf = one_page_pdf();
  for (auto _ : state) benchmark::DoNotOptimize(tarno::pdf::pdf_read_in_process(pdf, {}));
}
BENCHMARK(BM_PdfReadInProcess)->Unit(benchmark::kMillisecond);

void BM_Fb2MetadataLoad(benchmark::State& state) {
  std::string book =
      "<?xml version=\"1.0\" encoding=\"windows-1251\"?><FictionBook><description><title-info>"
      "<book-title>Title</book-title></title-info></description><body>";
  while (book.size() < (2u << 20)) book += "<section><p>Some \xEF\xF0\xEE\xE7\xE0 text &amp; more.</p></section>";
  book += "</body></FictionBook>";
  for (auto _ : state) benchmark::DoNotOptimize(tarno::fb2::fb2_book_load(book, {}, true));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * book.size()));
}
BENCHMARK(BM_Fb2MetadataLoad)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
