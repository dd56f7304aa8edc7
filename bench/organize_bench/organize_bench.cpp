// Time of the organising paths on a generated library of 100,000 books:
// the duplicate review when 5,000 books share one title (the list as the
// duplicates_list command builds it, JSON answer included), and merging 10
// books into one (checks, the transaction and its undo entry).
//
// TB_BENCH_DIR keeps the generated libraries between runs: the untouched
// one in TB_BENCH_DIR/organize-base, the duplicate ones beside it. The merge
// works on a fresh copy each run, as every merge removes nine books.
#include <cstdlib>
#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "app/organize/duplicate_commands.h"
#include "generate.h"
#include "opening/store_open.h"
#include "query/duplicates.h"
#include "query/merge.h"
#include "records/book_meta.h"
#include "records/book_record.h"

namespace {

namespace fs = std::filesystem;
using namespace ::tarno::book;
using namespace ::tarno::store;
using namespace ::tarno::records;
using namespace ::tarno::query;
using namespace ::tarno::opening;

constexpr std::int64_t kSharedTitleBooks = 5'000;
constexpr std::int64_t kMergeBooks = 10;

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "organize_bench: %s\n", what.c_str());
  std::abort();
}

// The folder holding every library of this run.
const fs::path& bench_root() {
  static const fs::path root = [] {
    if (const char* kept = std::getenv("TB_BENCH_DIR")) return fs::path(kept);
    std::string pattern = (fs::temp_directory_path() / "tb-organize-bench-XXXXXX").string();
    const char* made = ::mkdtemp(pattern.data());
    if (!made) die("no temporary folder");
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(bench_root(), ec);
    });
    return fs::path(made);
  }();
  return root;
}

bool has_library(const fs::path& dir) { return fs::exists(dir / ".tarnobooks" / "library.sqlite"); }

std::unique_ptr<Library> open_library(const fs::path& dir) {
  auto lib = library_store_open(dir, LibraryOpenOptions{"bench", LibraryOpenOptions::Mode::take_over}, std::nullopt);
  if (!lib) die(lib.error().display());
  return std::move(*lib);
}

// The generated library of 100,000 books, made once.
const fs::path& base_library() {
  static const fs::path dir = [] {
    fs::path d = bench_root() / "organize-base";
    if (!has_library(d)) {
      fs::create_directories(d);
      if (std::string error = tarno::bench::generate_library(d, {}); !error.empty()) die(error);
    }
    return d;
  }();
  return dir;
}

void copy_library(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::remove_all(to, ec);
  fs::create_directories(to);
  fs::copy(from, to, fs::copy_options::recursive, ec);
  if (ec) die(fmt::format("copy {}: {}", from.string(), ec.message()));
}

// Every 20th book gets the title "Collected Poems" and, with `one_author`,
// the same author as well, with its match key as an edit would store it.
// Generated authors are spread over 3,000 names, so the shared title alone
// makes about 1,500 groups of two to five books; with one author the 5,000
// books make one candidate set.
void share_title(Library& lib, bool one_author) {
  tarno::sql::Database& db = lib.writer();
  if (!db.exec("BEGIN").has_value()) die("begin");
  auto author = db.prepare(
      "UPDATE book_authors SET author_id = (SELECT author_id FROM book_authors WHERE book_id = 20 AND role = 'author')"
      " WHERE book_id = ?1 AND role = 'author'");
  auto book = db.prepare("UPDATE books SET title = ?2, match_key = ?3 WHERE id = ?1");
  if (!author || !book) die("prepare");
  for (std::int64_t n = 1; n <= kSharedTitleBooks; ++n) {
    const std::int64_t id = n * 20;
    if (one_author) {
      author->bind(1, id);
      if (!author->run().has_value()) die("author");
      author->reset();
    }
    auto meta = read_book_meta(db, id);
    if (!meta) die(meta.error().display());
    meta->title = "Collected Poems";
    const std::optional<std::string> key = match_key_for_book(*meta);
    book->bind(1, id).bind(2, meta->title).bind(3, key);
    if (!book->run().has_value()) die("book");
    book->reset();
  }
  if (!db.exec("COMMIT").has_value()) die("commit");
}

const fs::path& shared_title_library(bool one_author) {
  static fs::path dirs[2];
  fs::path& dir = dirs[one_author ? 1 : 0];
  if (dir.empty()) {
    dir = bench_root() / (one_author ? "organize-dup-one-author" : "organize-dup-title");
    if (!has_library(dir)) {
      copy_library(base_library(), dir);
      share_title(*open_library(dir), one_author);
    }
  }
  return dir;
}

// Arg 0: 5,000 books share one title (authors as generated); arg 1: they
// share the author too.
void BM_DuplicatesList5kSharedTitle(benchmark::State& state) {
  auto lib = open_library(shared_title_library(state.range(0) == 1));
  std::uint64_t total = 0;
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto list = duplicate_groups_list(*lib, BookKind::book);
    if (!list) die(list.error().display());
    total = list->total;
    const std::string answer = tarno::app::organize::duplicate_list_json(*list).dump();
    bytes = answer.size();
    benchmark::DoNotOptimize(answer);
  }
  state.counters["groups"] = static_cast<double>(total);
  state.counters["answer_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_DuplicatesList5kSharedTitle)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

// Each iteration merges ten books not merged before: books 1,000 + 10k ..
// 1,000 + 10k + 9, every field picked from a different one of them.
void BM_MergeTenBooksOf100k(benchmark::State& state) {
  const fs::path dir = bench_root() / "organize-merge";
  copy_library(base_library(), dir);
  auto lib = open_library(dir);
  const BookMergePick pick{1, 2, 3, 4, 5, 6, 7, 0};
  std::int64_t next = 1'000;
  for (auto _ : state) {
    std::vector<std::int64_t> ids;
    for (std::int64_t i = 0; i < kMergeBooks; ++i) ids.push_back(next++);
    auto out = book_merge(*lib, lib->undo(), ids, pick);
    if (!out) die(out.error().display());
    if (!out->command || out->changed.size() != kMergeBooks) die("merge changed less than ten books");
  }
}
BENCHMARK(BM_MergeTenBooksOf100k)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
