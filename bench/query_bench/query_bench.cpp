// Median times of the library query paths on 100,000 generated books: a
// window of 100 rows (ids and list rows) at the first and the last page for
// every sort word (with the list's total known and counted afresh), a
// full-text search, the counts of filtered queries, the sidebar's facets and
// totals (on one reader and spread over the pool), and duplicate detection
// over the library.
#include <cstdlib>
#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>

#include "generate.h"
#include "store/count_memo.h"
#include "query/duplicates.h"
#include "query/facets.h"
#include "query/facets_pooled.h"
#include "query/list_rows.h"
#include "query/query_order.h"
#include "query/query_sql.h"
#include "store/reader_pool.h"
#include "store/schema_probes.h"
#include "store/statement_cache.h"

namespace {

namespace fs = std::filesystem;
using namespace ::tarno::book;
using namespace ::tarno::store;
using namespace ::tarno::records;
using namespace ::tarno::query;

struct Fixture {
  fs::path dir;
  bool owned = false;
  tarno::sql::Database db;
  std::unique_ptr<StatementCache> cache;
  SchemaFeatures features;
  std::int64_t live = 0;

  Fixture() {
    if (const char* kept = std::getenv("TB_BENCH_DIR")) {
      dir = fs::path(kept) / "query-library";
    } else {
      std::string pattern = (fs::temp_directory_path() / "tb-query-bench-XXXXXX").string();
      dir = ::mkdtemp(pattern.data());
      owned = true;
    }
    if (!fs::exists(dir / ".tarnobooks" / "library.sqlite")) {
      fs::create_directories(dir);
      const std::string error = tarno::bench::generate_library(dir, {});
      if (!error.empty()) {
        std::fprintf(stderr, "generate: %s\n", error.c_str());
        std::abort();
      }
    }
    auto opened = open_reader_connection(dir / ".tarnobooks" / "library.sqlite");
    if (!opened) std::abort();
    db = std::move(*opened);
    cache = std::make_unique<StatementCache>(db, 64);
    features = probe_schema_features(db).value();
    QueryContext context(db, features);
    live = book_query_count(context, BookQuery{}).value();
  }
  ~Fixture() {
    cache.reset();
    db = tarno::sql::Database();
    std::error_code ec;
    if (owned) fs::remove_all(dir, ec);
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

// Args: sort word index, 0 = first page / 1 = last page, 0 = the list's
// total already counted (scrolling a list on show) / 1 = counted afresh (the
// first window after a change).
void BM_window_rows(benchmark::State& state) {
  Fixture& f = fixture();
  BookQuery query;
  query.sort = static_cast<BookSort>(state.range(0));
  const std::int64_t offset = state.range(1) == 0 ? 0 : f.live - 100;
  const bool fresh = state.range(2) == 1;
  for (auto _ : state) {
    if (fresh) count_memo_forget(f.db);
    QueryContext context(f.db, f.features);
    auto rows = book_rows_page(context, query, offset, 100);
    if (!rows || rows->size() != 100) {
      state.SkipWithError("window failed");
      break;
    }
    benchmark::DoNotOptimize(rows);
  }
  state.SetLabel(std::string(book_sort_word(query.sort)) + (state.range(1) == 0 ? " first" : " last") +
                 (fresh ? " counted" : ""));
}
BENCHMARK(BM_window_rows)
    ->ArgsProduct({{0, 1, 2, 3, 4, 5, 6}, {0, 1}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

void BM_search(benchmark::State& state) {
  Fixture& f = fixture();
  BookQuery query;
  // 0: a name (two words of a few hundred books); 1: two title words that
  // many books share; 2: "the", in every generated title (the worst case).
  static const char* const kTexts[] = {"vera engel", "garden clock", "the"};
  query.search = kTexts[state.range(0)];
  for (auto _ : state) {
    count_memo_forget(f.db);  // a new search text has no count yet
    QueryContext context(f.db, f.features);
    auto ids = book_ids_page(context, query, 0, 100);
    auto count = book_query_count(context, query);
    if (!ids || !count) {
      state.SkipWithError("search failed");
      break;
    }
    benchmark::DoNotOptimize(ids);
  }
}
BENCHMARK(BM_search)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// Arg 0: every live book; 1: books lacking an ISBN that are not favourites;
// 2: favourites. Counted afresh each time.
void BM_count(benchmark::State& state) {
  Fixture& f = fixture();
  BookQuery query;
  if (state.range(0) == 1) {
    query.filters = {Filter{filter::Missing{MissingPart::isbn}}, Filter{filter::Not{Filter{filter::Favourite{}}}}};
  } else if (state.range(0) == 2) {
    query.filters = {Filter{filter::Favourite{}}};
  }
  for (auto _ : state) {
    count_memo_forget(f.db);
    QueryContext context(f.db, f.features);
    auto count = book_query_count(context, query);
    if (!count) {
      state.SkipWithError(count.error().display().c_str());
      break;
    }
    benchmark::DoNotOptimize(count);
  }
}
BENCHMARK(BM_count)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// All nine sidebar sections in one read transaction, as the facets command runs them.
void BM_facets(benchmark::State& state) {
  Fixture& f = fixture();
  static CollatorCache collators;
  const std::vector<FacetSection> sections = {
      FacetSection::totals,  FacetSection::duplicates, FacetSection::authors,
      FacetSection::series,  FacetSection::tags,       FacetSection::collections,
      FacetSection::formats, FacetSection::languages,  FacetSection::missing};
  for (auto _ : state) {
    (void)f.db.exec("BEGIN DEFERRED");
    QueryContext context(f.db, f.features, &collators);
    auto facets = books_facets_build(context, sections, BookKind::book);
    (void)f.db.exec("COMMIT");
    if (!facets) {
      state.SkipWithError(facets.error().display().c_str());
      break;
    }
    benchmark::DoNotOptimize(facets);
  }
}
BENCHMARK(BM_facets)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// The same nine sections spread over the reader pool, as the sidebar asks
// for them.
void BM_facets_pooled(benchmark::State& state) {
  Fixture& f = fixture();
  static CollatorCache collators;
  static const std::shared_ptr<ReaderPool> pool = library_pool_new(f.dir);
  const std::vector<FacetSection> sections = {
      FacetSection::totals,  FacetSection::duplicates, FacetSection::authors,
      FacetSection::series,  FacetSection::tags,       FacetSection::collections,
      FacetSection::formats, FacetSection::languages,  FacetSection::missing};
  for (auto _ : state) {
    auto facets = books_facets_build_pooled(pool, &collators, sections, BookKind::book);
    if (!facets) {
      state.SkipWithError(facets.error().display().c_str());
      break;
    }
    benchmark::DoNotOptimize(facets);
  }
}
BENCHMARK(BM_facets_pooled)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// One section alone, to see where the sidebar's time goes.
void BM_facet_section(benchmark::State& state) {
  Fixture& f = fixture();
  static CollatorCache collators;
  const auto section = static_cast<FacetSection>(state.range(0));
  for (auto _ : state) {
    QueryContext context(f.db, f.features, &collators);
    auto facets = books_facets_build(context, {section}, BookKind::book);
    if (!facets) {
      state.SkipWithError(facets.error().display().c_str());
      break;
    }
    benchmark::DoNotOptimize(facets);
  }
}
BENCHMARK(BM_facet_section)->DenseRange(0, 8)->Unit(benchmark::kMillisecond)->Iterations(3);

// The duplicates view: pairs, signals, grouping and the members of the first 1000 groups.
void BM_duplicates(benchmark::State& state) {
  Fixture& f = fixture();
  std::uint64_t groups = 0;
  for (auto _ : state) {
    (void)f.db.exec("BEGIN DEFERRED");
    QueryContext context(f.db, f.features);
    auto pairs = not_duplicate_pairs_read(context, BookKind::book);
    auto signals = duplicate_signal_groups_read(context, BookKind::book);
    if (!pairs || !signals) {
      (void)f.db.exec("COMMIT");
      state.SkipWithError("duplicate signals failed");
      break;
    }
    DuplicateGrouping grouping = duplicate_groups_compute(*pairs, *signals);
    groups = grouping.groups.size();
    if (grouping.groups.size() > kDuplicateGroupsShown) grouping.groups.resize(kDuplicateGroupsShown);
    auto members = duplicate_members_fill(context, grouping.groups);
    (void)f.db.exec("COMMIT");
    if (!members) {
      state.SkipWithError(members.error().display().c_str());
      break;
    }
    benchmark::DoNotOptimize(members);
  }
  state.counters["groups"] = static_cast<double>(groups);
}
BENCHMARK(BM_duplicates)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
