// Invariants:
//   1. Work is cut into units that share nothing but the collator cache;
//      the sections needing the collator sit in one unit.
//   2. Every reader taken is used by one thread only and goes back to the
//      pool before this returns, its read transaction ended.
//   3. The duplicate count is made once, from every unit's signal groups
//      and the dismissed pairs, after all threads are joined.
//   4. Every reader reads the one view of the database the first reader
//      opened: the others open its snapshot before they read, so totals and
//      lists always agree. A reader that cannot join is given back unused.
//   5. At most kMaxConnections - 1 readers are taken: one stays free for the
//      book list the sidebar is shown beside.
//
//   view_begin (first reader: BEGIN, first read, snapshot_get)
//     -> view_join per further idle reader (BEGIN, snapshot_open | give back)
//     -> reader_work on every reader (units, COMMIT) -> merge
#include "query/facets_pooled.h"

#include <algorithm>
#include <atomic>
#include <optional>
#include <thread>

#include "query/duplicates.h"
#include "store/library_settings.h"
#include "store/schema_probes.h"

namespace tarno::query {
using namespace ::tarno::book;
using namespace ::tarno::store;
using namespace ::tarno::records;
}  // namespace tarno::query

namespace tarno::query {
namespace {

struct Unit {
  std::vector<FacetSection> sections;
  std::vector<DuplicateReason> signals;
  bool dismissed = false;
};

// What one reader found; merged after the join.
struct Partial {
  BookFacets facets;
  std::vector<SignalGroup> signals;
  NotDuplicatePairs dismissed;
  std::optional<LibraryError> error;
};

// Heaviest first, so that the long scans start at once and the short ones
// fill in behind them.
std::vector<Unit> units_for(const std::vector<FacetSection>& sections) {
  auto asked = [&](FacetSection s) { return std::find(sections.begin(), sections.end(), s) != sections.end(); };
  auto plain = [&](std::vector<FacetSection> group) {
    Unit unit;
    for (FacetSection s : group) {
      if (asked(s)) unit.sections.push_back(s);
    }
    return unit;
  };
  const bool duplicates = asked(FacetSection::duplicates);
  std::vector<Unit> units;
  units.push_back(plain({FacetSection::missing}));
  units.push_back(plain({FacetSection::authors, FacetSection::series, FacetSection::tags, FacetSection::collections}));
  if (duplicates) units.push_back(Unit{{}, {DuplicateReason::title_author}, false});
  if (duplicates) units.push_back(Unit{{}, {DuplicateReason::same_file}, true});
  units.push_back(plain({FacetSection::formats}));
  units.push_back(plain({FacetSection::totals}));
  units.push_back(plain({FacetSection::languages}));  // read from its own index: short
  if (duplicates) units.push_back(Unit{{}, {DuplicateReason::isbn}, false});
  std::erase_if(units, [](const Unit& u) { return u.sections.empty() && u.signals.empty(); });
  return units;
}

Result<void> unit_run(QueryContext& context, const Unit& unit, BookKind kind, Partial& out) {
  if (unit.dismissed) {
    auto pairs = not_duplicate_pairs_read(context, kind);
    if (!pairs) return fail(pairs.error());
    out.dismissed.merge(*pairs);
  }
  for (DuplicateReason reason : unit.signals) {
    if (auto read = duplicate_signal_read(context, kind, reason, out.signals); !read) return read;
  }
  if (unit.sections.empty()) return {};
  auto built = books_facets_build(context, unit.sections, kind);
  if (!built) return fail(built.error());
  BookFacets& f = out.facets;
  for (FacetSection s : unit.sections) {
    switch (s) {
      case FacetSection::totals:
        f.totals = std::move(built->totals);
        break;
      case FacetSection::duplicates:
        break;
      case FacetSection::authors:
        f.authors = std::move(built->authors);
        break;
      case FacetSection::series:
        f.series = std::move(built->series);
        break;
      case FacetSection::tags:
        f.tags = std::move(built->tags);
        break;
      case FacetSection::collections:
        f.collections = std::move(built->collections);
        f.collection_marks = std::move(built->collection_marks);
        f.smart_collection_queries = std::move(built->smart_collection_queries);
        break;
      case FacetSection::formats:
        f.formats = std::move(built->formats);
        break;
      case FacetSection::languages:
        f.languages = std::move(built->languages);
        break;
      case FacetSection::missing:
        f.missing = std::move(built->missing);
        break;
    }
  }
  return {};
}

// The first reader's read transaction, opened by a first read so that its
// view is fixed, and that view as a snapshot the other readers can open;
// none when the database cannot give one (not in WAL mode): the first
// reader then does all the work alone.
class SharedView {
 public:
  SharedView() = default;
  ~SharedView() {
    if (snapshot_ != nullptr) sqlite3_snapshot_free(snapshot_);
  }
  SharedView(const SharedView&) = delete;
  SharedView& operator=(const SharedView&) = delete;

  Result<void> begin(sql::Database& db) {
    if (auto begun = exec_sql(db, "BEGIN DEFERRED"); !begun) return begun;
    if (auto read = exec_sql(db, "SELECT count(*) FROM sqlite_schema"); !read) return read;
    if (sqlite3_snapshot_get(db.get(), "main", &snapshot_) != SQLITE_OK) snapshot_ = nullptr;
    return {};
  }
  // True when `db` now reads the same view; otherwise its transaction is ended.
  bool join(sql::Database& db) {
    if (snapshot_ == nullptr) return false;
    if (!exec_sql(db, "BEGIN DEFERRED")) return false;
    if (sqlite3_snapshot_open(db.get(), "main", snapshot_) == SQLITE_OK) return true;
    (void)exec_sql(db, "ROLLBACK");
    return false;
  }

 private:
  sqlite3_snapshot* snapshot_ = nullptr;
};

// One reader's share: units taken in turn until none is left. REQUIRES: the
// reader's read transaction on the shared view is open; it is ended here.
void reader_work(PooledConnection& reader, const std::optional<SchemaFeatures>& features, CollatorCache* collators,
                 const std::vector<Unit>& units, std::atomic<std::size_t>& next, BookKind kind, Partial& out) {
  QueryContext context(reader.db(), features, collators);
  for (std::size_t i = next++; i < units.size(); i = next++) {
    if (auto done = unit_run(context, units[i], kind, out); !done) {
      out.error = done.error();
      break;
    }
  }
  (void)exec_sql(reader.db(), "COMMIT");  // nothing was written; this only ends the read
}

template <typename T>
void take(std::optional<T>& into, std::optional<T>& from) {
  if (from) into = std::move(from);
}

Result<BookFacets> merge(std::vector<Partial>& partials, bool duplicates_asked) {
  BookFacets facets;
  std::vector<SignalGroup> signals;
  NotDuplicatePairs dismissed;
  for (Partial& p : partials) {
    if (p.error) return fail(*p.error);
    take(facets.totals, p.facets.totals);
    take(facets.authors, p.facets.authors);
    take(facets.series, p.facets.series);
    take(facets.tags, p.facets.tags);
    take(facets.collections, p.facets.collections);
    take(facets.collection_marks, p.facets.collection_marks);
    take(facets.smart_collection_queries, p.facets.smart_collection_queries);
    take(facets.formats, p.facets.formats);
    take(facets.languages, p.facets.languages);
    take(facets.missing, p.facets.missing);
    std::move(p.signals.begin(), p.signals.end(), std::back_inserter(signals));
    dismissed.merge(p.dismissed);
  }
  if (duplicates_asked) facets.duplicates = duplicate_books_count(dismissed, signals);
  return facets;
}

}  // namespace

Result<BookFacets> books_facets_build_pooled(const std::shared_ptr<ReaderPool>& pool, CollatorCache* collators,
                                             const std::vector<FacetSection>& sections, BookKind kind) {
  const std::vector<Unit> units = units_for(sections);
  auto first = library_pool_get(pool);
  if (!first) return fail(first.error());
  auto probed = pool->features().get_or_probe(first->db());
  if (!probed) return fail(probed.error());
  const std::optional<SchemaFeatures> features = *probed;
  const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
  const std::size_t width = std::min({ReaderPool::kMaxConnections - 1, cores, std::max<std::size_t>(units.size(), 1)});
  std::vector<PooledConnection> readers;
  readers.push_back(std::move(*first));
  {
    SharedView view;
    if (auto begun = view.begin(readers[0].db()); !begun) return fail(begun.error());
    while (readers.size() < width) {
      auto more = library_pool_get(pool, std::chrono::milliseconds(0));
      if (!more || !view.join(more->db())) break;  // busy or cannot join: the readers taken do the work
      readers.push_back(std::move(*more));
    }
  }  // each joined reader holds the view now; the snapshot object is no longer needed
  std::vector<Partial> partials(readers.size());
  std::atomic<std::size_t> next{0};
  std::vector<std::thread> threads;
  for (std::size_t i = 1; i < readers.size(); ++i) {
    threads.emplace_back(reader_work, std::ref(readers[i]), std::cref(features), collators, std::cref(units),
                         std::ref(next), kind, std::ref(partials[i]));
  }
  reader_work(readers[0], features, collators, units, next, kind, partials[0]);
  for (std::thread& t : threads) t.join();
  const bool duplicates_asked = std::find(sections.begin(), sections.end(), FacetSection::duplicates) != sections.end();
  return merge(partials, duplicates_asked);
}

}  // namespace tarno::query
