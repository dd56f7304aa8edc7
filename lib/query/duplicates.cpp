// Duplicate detection.
//
// Invariants:
//   1. A signal key links every two live books of the space that share it.
//      Sets of up to kPairwiseSetMax books are walked pair by pair; a larger
//      set is joined as a star (each member to the first one it may be linked
//      to), which gives the same groups in work linear in the set's size plus
//      the dismissed pairs among its books.
//   2. Every group's root is its smallest id; no two groups share a book, so
//      ordering by largest id has no ties and the result does not depend on
//      hash iteration order.
//   3. A dismissed pair never links two books directly; it may still end up
//      inside one group through other books.
#include "query/duplicates.h"

#include <algorithm>
#include <map>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "query/facets_tally.h"
#include "store/library_settings.h"
#include "query/query_rows.h"
#include "store/reader_pool.h"
#include "store/schema_probes.h"

namespace tarno::query {
using namespace ::tarno::book;
using namespace ::tarno::store;
using namespace ::tarno::records;
}  // namespace tarno::query

namespace tarno::query {
namespace {

// The dismissed pairs drive the join: left to itself the planner walks every
// book of the kind and looks each up among the (usually few) pairs.
constexpr std::string_view kPairsKind =
    "SELECT nd.book_a, nd.book_b FROM not_duplicates nd\n"
    "CROSS JOIN books a ON a.id = nd.book_a AND a.kind = ?1\n"
    "CROSS JOIN books b ON b.id = nd.book_b AND b.kind = ?1";
constexpr std::string_view kPairsAll = "SELECT book_a, book_b FROM not_duplicates";

constexpr std::string_view kSameFile =
    "WITH shared AS MATERIALIZED (SELECT sha256 FROM files GROUP BY sha256 HAVING count(*) > 1)\n"
    "SELECT json_group_array(DISTINCT f.book_id) FROM shared s\n"
    "CROSS JOIN files f ON f.sha256 = s.sha256\n"
    "CROSS JOIN books b INDEXED BY books_live_kind ON b.kind = ?1 AND b.id = f.book_id AND b.trashed_at IS NULL\n"
    "GROUP BY f.sha256 HAVING count(DISTINCT f.book_id) > 1";
constexpr std::string_view kIsbn =
    "WITH shared AS MATERIALIZED (SELECT value FROM identifiers WHERE type = 'isbn'\n"
    "GROUP BY value HAVING count(*) > 1)\n"
    "SELECT json_group_array(DISTINCT i.book_id) FROM shared s\n"
    "CROSS JOIN identifiers i ON i.type = 'isbn' AND i.value = s.value\n"
    "CROSS JOIN books b INDEXED BY books_live_kind ON b.kind = ?1 AND b.id = i.book_id AND b.trashed_at IS NULL\n"
    "GROUP BY i.value HAVING count(DISTINCT i.book_id) > 1";
constexpr std::string_view kTitleAuthor =
    "WITH shared AS (SELECT match_key FROM books WHERE match_key IS NOT NULL\n"
    "GROUP BY match_key HAVING count(*) > 1)\n"
    "SELECT json_group_array(b.id) FROM shared s\n"
    "JOIN books b ON b.match_key = s.match_key WHERE b.trashed_at IS NULL AND b.kind = ?1\n"
    "GROUP BY b.match_key HAVING count(*) > 1";

// The same three signals over the keys the library keeps as shared
// (shared_keys): the GROUP BY over every file, ISBN and match key is gone.
constexpr std::string_view kSameFileKept =
    "WITH shared AS MATERIALIZED (SELECT key AS sha256 FROM shared_keys WHERE reason = 'same_file')\n"
    "SELECT json_group_array(DISTINCT f.book_id) FROM shared s\n"
    "CROSS JOIN files f ON f.sha256 = s.sha256\n"
    "CROSS JOIN books b INDEXED BY books_live_kind ON b.kind = ?1 AND b.id = f.book_id AND b.trashed_at IS NULL\n"
    "GROUP BY f.sha256 HAVING count(DISTINCT f.book_id) > 1";
constexpr std::string_view kIsbnKept =
    "WITH shared AS MATERIALIZED (SELECT key AS value FROM shared_keys WHERE reason = 'isbn')\n"
    "SELECT json_group_array(DISTINCT i.book_id) FROM shared s\n"
    "CROSS JOIN identifiers i ON i.type = 'isbn' AND i.value = s.value\n"
    "CROSS JOIN books b INDEXED BY books_live_kind ON b.kind = ?1 AND b.id = i.book_id AND b.trashed_at IS NULL\n"
    "GROUP BY i.value HAVING count(DISTINCT i.book_id) > 1";
constexpr std::string_view kTitleAuthorKept =
    "WITH shared AS MATERIALIZED (SELECT key AS match_key FROM shared_keys WHERE reason = 'title_author')\n"
    "SELECT json_group_array(b.id) FROM shared s\n"
    "CROSS JOIN books b ON b.match_key = s.match_key WHERE b.trashed_at IS NULL AND b.kind = ?1\n"
    "GROUP BY b.match_key HAVING count(*) > 1";

constexpr std::string_view kDerived =
    "SELECT DISTINCT book_id, format FROM files\n"
    "WHERE book_id IN (SELECT value FROM json_each(?1)) AND derived_from IS NOT NULL\n"
    "ORDER BY book_id, format";
constexpr std::string_view kOrigins =
    "SELECT book_id, origin_path FROM files\n"
    "WHERE book_id IN (SELECT value FROM json_each(?1)) AND derived_from IS NULL\n"
    "ORDER BY book_id, origin_path IS NULL, id";
constexpr std::string_view kCalibre =
    "SELECT DISTINCT book_id FROM calibre_books\n"
    "WHERE book_id IN (SELECT value FROM json_each(?1))";

class UnionFind {
 public:
  std::int64_t find(std::int64_t x) {
    auto [it, added] = parent_.try_emplace(x, x);
    if (added || it->second == x) return x;
    const std::int64_t root = find(it->second);
    parent_[x] = root;
    return root;
  }
  void unite(std::int64_t x, std::int64_t y) {
    const std::int64_t a = find(x);
    const std::int64_t b = find(y);
    if (a != b) parent_[std::max(a, b)] = std::min(a, b);
  }
  std::vector<std::int64_t> ids() const {
    std::vector<std::int64_t> out;
    out.reserve(parent_.size());
    for (const auto& entry : parent_) out.push_back(entry.first);
    return out;
  }
  bool empty() const { return parent_.empty(); }
  bool contains(std::int64_t x) const { return parent_.contains(x); }

 private:
  std::unordered_map<std::int64_t, std::int64_t> parent_;
};

BookPair ordered(std::int64_t a, std::int64_t b) { return BookPair{std::min(a, b), std::max(a, b)}; }

std::vector<std::int64_t> distinct_ids(const std::vector<std::int64_t>& ids) {
  std::vector<std::int64_t> out = ids;
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// The candidate sets too large to walk pair by pair, each with its distinct
// ids, and for every book the sets it belongs to (a book has few: one per
// file, ISBN and match key).
class LargeSets {
 public:
  explicit LargeSets(const std::vector<SignalGroup>& signals) {
    for (const SignalGroup& group : signals) {
      if (group.ids.size() <= kPairwiseSetMax) continue;
      const auto index = static_cast<std::uint32_t>(sets_.size());
      sets_.push_back(Set{group.reason, distinct_ids(group.ids)});
      for (std::int64_t id : sets_.back().ids) of_[id].push_back(index);
    }
  }
  struct Set {
    DuplicateReason reason;
    std::vector<std::int64_t> ids;  // ascending, distinct
  };
  [[nodiscard]] bool empty() const { return sets_.empty(); }
  [[nodiscard]] const std::vector<Set>& sets() const { return sets_; }
  [[nodiscard]] bool holds(std::int64_t id) const { return of_.contains(id); }
  // The large sets holding both books.
  [[nodiscard]] std::vector<std::uint32_t> common(std::int64_t a, std::int64_t b) const {
    std::vector<std::uint32_t> out;
    auto ia = of_.find(a);
    auto ib = of_.find(b);
    if (ia == of_.end() || ib == of_.end()) return out;
    for (std::uint32_t x : ia->second) {
      if (std::find(ib->second.begin(), ib->second.end(), x) != ib->second.end()) out.push_back(x);
    }
    return out;
  }
  // The strongest reason of a large set holding both books, if any.
  [[nodiscard]] std::optional<DuplicateReason> shared(std::int64_t a, std::int64_t b) const {
    std::optional<DuplicateReason> best;
    for (std::uint32_t k : common(a, b)) {
      if (!best || sets_[k].reason < *best) best = sets_[k].reason;
    }
    return best;
  }

 private:
  std::vector<Set> sets_;
  std::unordered_map<std::int64_t, std::vector<std::uint32_t>> of_;
};

// Links the books of one large set in `links`: every two of them unless the
// pair is dismissed. A breadth-first walk over the set's books, where each
// book looks only at those not reached yet: a look either reaches a book
// (once per book) or meets a dismissed pair (once per pair).
void join_large_set(const std::vector<std::int64_t>& ids, const NotDuplicatePairs& dismissed, UnionFind& links) {
  if (ids.empty()) return;
  if (dismissed.empty()) {
    for (std::size_t i = 1; i < ids.size(); ++i) links.unite(ids.front(), ids[i]);
    return;
  }
  std::vector<std::int64_t> waiting(ids.rbegin(), ids.rend());
  std::vector<std::int64_t> reached;
  std::vector<std::int64_t> still;
  while (!waiting.empty()) {
    reached.push_back(waiting.back());
    waiting.pop_back();
    while (!reached.empty()) {
      const std::int64_t from = reached.back();
      reached.pop_back();
      still.clear();
      for (std::int64_t id : waiting) {
        if (dismissed.contains(ordered(from, id))) {
          still.push_back(id);
        } else {
          links.unite(from, id);
          reached.push_back(id);
        }
      }
      waiting.swap(still);
    }
  }
}

// The weakest reason over every two books of one group (ids ascending). A
// pair with no recorded reason (not detected, or dismissed) is title_author.
// Groups of small sets only look up each pair; a group holding a large set
// first asks whether a dismissed pair lies inside it, then whether one set
// holds the whole group, and looks at pairs only for what that leaves open.
DuplicateReason weakest_reason(const std::vector<std::int64_t>& ids,
                               const std::unordered_map<BookPair, DuplicateReason, BookPairHash>& reasons,
                               const LargeSets& large, bool holds_dismissed, std::optional<DuplicateReason> covering) {
  bool with_large = false;
  for (std::int64_t id : ids) with_large = with_large || large.holds(id);
  if (with_large && holds_dismissed) return DuplicateReason::title_author;
  const DuplicateReason floor = covering.value_or(DuplicateReason::title_author);
  if (floor == DuplicateReason::same_file) return floor;
  DuplicateReason weakest = DuplicateReason::same_file;
  for (std::size_t i = 0; i < ids.size() && weakest != floor; ++i) {
    for (std::size_t j = i + 1; j < ids.size(); ++j) {
      auto it = reasons.find(BookPair{ids[i], ids[j]});
      DuplicateReason reason = it == reasons.end() ? DuplicateReason::title_author : it->second;
      if (with_large) {
        if (auto in_set = large.shared(ids[i], ids[j])) reason = std::min(reason, *in_set);
        reason = std::min(reason, floor);
      }
      weakest = std::max(weakest, reason);
      if (weakest == floor) break;
    }
  }
  return weakest;
}

Result<std::vector<std::int64_t>> parse_id_array(std::string_view text) {
  auto parsed = nlohmann::json::parse(text, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_array()) {
    return fail(
        LibraryError::corrupt(fmt::format("duplicate signal is not a JSON array of integers: {}", text.substr(0, 80))));
  }
  std::vector<std::int64_t> ids;
  ids.reserve(parsed.size());
  for (const auto& value : parsed) {
    if (!value.is_number_integer()) {
      return fail(LibraryError::corrupt(
          fmt::format("duplicate signal holds a value that is not an integer: {}", value.dump())));
    }
    ids.push_back(value.get<std::int64_t>());
  }
  return ids;
}

// Prepares a fixed text of this module with the kind as ?1 or, on a library
// without the kind column, adapted and without parameters.
Result<CachedStatement> prepare_kind(QueryContext& context, std::string_view text, BookKind kind) {
  const bool has_kind = context.has(SchemaFeature::books_kind);
  const std::string sql = schema_adapt_sql(context, std::string(text));
  auto st = prepare_cached(context.connection, sql);
  if (!st) return fail(st.error());
  std::vector<SqlValue> values;
  if (has_kind) values.emplace_back(std::string(book_kind_word(kind)));
  if (auto bound = bind_values(*st, values); !bound) return fail(bound.error());
  return st;
}

Result<CachedStatement> prepare_ids(sql::Database& db, std::string_view text, const std::string& ids) {
  auto st = prepare_cached(db, text);
  if (!st) return fail(st.error());
  st->bind(1, std::string_view(ids));
  return st;
}

}  // namespace

std::string_view duplicate_reason_word(DuplicateReason reason) {
  switch (reason) {
    case DuplicateReason::same_file:
      return "same_file";
    case DuplicateReason::isbn:
      return "isbn";
    case DuplicateReason::title_author:
      break;
  }
  return "title_author";
}

std::size_t BookPairHash::operator()(const BookPair& pair) const noexcept {
  const std::hash<std::int64_t> h;
  return h(pair.first) * 1000003u ^ h(pair.second);
}

Result<NotDuplicatePairs> not_duplicate_pairs_read(QueryContext& context, BookKind kind) {
  const bool has_kind = context.has(SchemaFeature::books_kind);
  NotDuplicatePairs pairs;
  if (!has_kind && kind == BookKind::comic) return pairs;
  auto st = prepare_cached(context.connection, has_kind ? kPairsKind : kPairsAll);
  if (!st) return fail(st.error());
  if (has_kind) st->bind(1, book_kind_word(kind));
  for (;;) {
    auto row = step_row(context.connection, *st);
    if (!row) return fail(row.error());
    if (!*row) return pairs;
    auto a = column_integer(*st, 0);
    auto b = column_integer(*st, 1);
    if (!a) return fail(a.error());
    if (!b) return fail(b.error());
    pairs.emplace(*a, *b);
  }
}

Result<void> duplicate_signal_read(QueryContext& context, BookKind kind, DuplicateReason reason,
                                   std::vector<SignalGroup>& groups) {
  if (!context.has(SchemaFeature::books_kind) && kind == BookKind::comic) return {};
  bool kept = false;
  if (!context.counts_from_rows) {
    auto usable = detail::tally_usable(context);
    if (!usable) return fail(usable.error());
    kept = *usable;
  }
  const std::string_view text = reason == DuplicateReason::same_file ? (kept ? kSameFileKept : kSameFile)
                                : reason == DuplicateReason::isbn    ? (kept ? kIsbnKept : kIsbn)
                                                                     : (kept ? kTitleAuthorKept : kTitleAuthor);
  auto st = prepare_kind(context, text, kind);
  if (!st) return fail(st.error());
  for (;;) {
    auto row = step_row(context.connection, *st);
    if (!row) return fail(row.error());
    if (!*row) return {};
    auto json = column_string(*st, 0);
    if (!json) return fail(json.error());
    auto ids = parse_id_array(*json);
    if (!ids) return fail(ids.error());
    groups.push_back(SignalGroup{reason, std::move(*ids)});
  }
}

Result<std::vector<SignalGroup>> duplicate_signal_groups_read(QueryContext& context, BookKind kind) {
  std::vector<SignalGroup> groups;
  for (DuplicateReason reason : {DuplicateReason::same_file, DuplicateReason::isbn, DuplicateReason::title_author}) {
    if (auto read = duplicate_signal_read(context, kind, reason, groups); !read) return fail(read.error());
  }
  return groups;
}

std::int64_t duplicate_books_count(const NotDuplicatePairs& dismissed, const std::vector<SignalGroup>& signals) {
  std::unordered_set<std::int64_t> books;
  for (const SignalGroup& group : signals) {
    if (group.ids.size() > kPairwiseSetMax) continue;
    for (std::size_t i = 0; i < group.ids.size(); ++i) {
      for (std::size_t j = i + 1; j < group.ids.size(); ++j) {
        const BookPair pair = ordered(group.ids[i], group.ids[j]);
        if (pair.first == pair.second || dismissed.contains(pair)) continue;
        books.insert(pair.first);
        books.insert(pair.second);
      }
    }
  }
  // In a large set a book counts unless it is dismissed against every other
  // book of the set: count its dismissed partners there, keyed (book, set).
  const LargeSets large(signals);
  std::unordered_map<BookPair, std::size_t, BookPairHash> partners;
  if (!large.empty()) {
    for (const BookPair& pair : dismissed) {
      for (std::uint32_t k : large.common(pair.first, pair.second)) {
        ++partners[BookPair{pair.first, k}];
        ++partners[BookPair{pair.second, k}];
      }
    }
  }
  for (std::size_t k = 0; k < large.sets().size(); ++k) {
    const auto& ids = large.sets()[k].ids;
    for (std::int64_t id : ids) {
      auto it = partners.find(BookPair{id, static_cast<std::int64_t>(k)});
      if (it == partners.end() || it->second + 1 < ids.size()) books.insert(id);
    }
  }
  return static_cast<std::int64_t>(books.size());
}

DuplicateGrouping duplicate_groups_compute(const NotDuplicatePairs& dismissed,
                                           const std::vector<SignalGroup>& signals) {
  UnionFind main;
  UnionFind dismissed_links;
  std::unordered_map<BookPair, DuplicateReason, BookPairHash> reasons;
  for (const SignalGroup& group : signals) {
    if (group.ids.size() > kPairwiseSetMax) continue;
    for (std::size_t i = 0; i < group.ids.size(); ++i) {
      for (std::size_t j = i + 1; j < group.ids.size(); ++j) {
        const BookPair pair = ordered(group.ids[i], group.ids[j]);
        if (pair.first == pair.second) continue;
        if (!dismissed.empty() && dismissed.contains(pair)) {
          dismissed_links.unite(pair.first, pair.second);
          continue;
        }
        main.unite(pair.first, pair.second);
        auto [it, added] = reasons.try_emplace(pair, group.reason);
        if (!added) it->second = std::min(it->second, group.reason);
      }
    }
  }
  const LargeSets large(signals);
  for (const LargeSets::Set& set : large.sets()) join_large_set(set.ids, dismissed, main);
  if (!large.empty()) {
    for (const BookPair& pair : dismissed) {
      if (large.shared(pair.first, pair.second)) dismissed_links.unite(pair.first, pair.second);
    }
  }

  std::map<std::int64_t, std::vector<std::int64_t>> by_root;
  for (std::int64_t id : main.ids()) by_root[main.find(id)].push_back(id);

  // What the weakest reasons of groups holding a large set need: the groups
  // with a dismissed pair inside, and the strongest set holding a whole group.
  std::unordered_set<std::int64_t> roots_with_dismissed;
  std::unordered_map<std::int64_t, DuplicateReason> covering;
  if (!large.empty()) {
    for (const BookPair& pair : dismissed) {
      if (!main.contains(pair.first) || !main.contains(pair.second)) continue;
      const std::int64_t root = main.find(pair.first);
      if (root == main.find(pair.second)) roots_with_dismissed.insert(root);
    }
    for (const LargeSets::Set& set : large.sets()) {
      std::unordered_map<std::int64_t, std::size_t> in_group;  // root -> books of the set in its group
      for (std::int64_t id : set.ids) {
        if (main.contains(id)) ++in_group[main.find(id)];
      }
      for (const auto& [root, count] : in_group) {
        if (count != by_root.at(root).size()) continue;
        auto [it, added] = covering.try_emplace(root, set.reason);
        if (!added) it->second = std::min(it->second, set.reason);
      }
    }
  }

  DuplicateGrouping out;
  out.groups.reserve(by_root.size());
  for (auto& [root, ids] : by_root) {
    std::sort(ids.begin(), ids.end());
    std::optional<DuplicateReason> cover;
    if (auto it = covering.find(root); it != covering.end()) cover = it->second;
    const DuplicateReason weakest = weakest_reason(ids, reasons, large, roots_with_dismissed.contains(root), cover);
    out.books += ids.size();
    out.groups.push_back(SignalGroup{weakest, std::move(ids)});
  }
  std::stable_sort(out.groups.begin(), out.groups.end(),
                   [](const SignalGroup& a, const SignalGroup& b) { return a.ids.back() > b.ids.back(); });

  std::unordered_set<std::int64_t> roots;
  for (std::int64_t id : dismissed_links.ids()) roots.insert(dismissed_links.find(id));
  out.dismissed = roots.size();
  return out;
}

std::optional<std::string> origin_source_folder(std::string_view origin_path) {
  const std::size_t at = origin_path.find_last_of("/\\");
  if (at == std::string_view::npos) return std::nullopt;
  return std::string(origin_path.substr(0, at));
}

Result<std::vector<DuplicateGroup>> duplicate_members_fill(QueryContext& context,
                                                           const std::vector<SignalGroup>& groups) {
  std::vector<std::int64_t> all;
  for (const SignalGroup& group : groups) all.insert(all.end(), group.ids.begin(), group.ids.end());
  auto rows = book_rows_fill(context, all);
  if (!rows) return fail(rows.error());

  std::unordered_map<std::int64_t, DuplicateMember> members;
  std::vector<std::int64_t> loaded;
  for (BookListRow& row : *rows) {
    loaded.push_back(row.id);
    const std::int64_t id = row.id;
    members[id].book = std::move(row);
  }
  const std::string ids = ids_json(loaded);
  sql::Database& db = context.connection;

  auto derived = prepare_ids(db, kDerived, ids);
  if (!derived) return fail(derived.error());
  for (;;) {
    auto row = step_row(db, *derived);
    if (!row) return fail(row.error());
    if (!*row) break;
    auto format = column_string(*derived, 1);
    if (!format) return fail(format.error());
    members[derived->column_int(0)].derived.push_back(std::move(*format));
  }

  auto origins = prepare_ids(db, kOrigins, ids);
  if (!origins) return fail(origins.error());
  std::unordered_set<std::int64_t> seen;
  for (;;) {
    auto row = step_row(db, *origins);
    if (!row) return fail(row.error());
    if (!*row) break;
    const std::int64_t id = origins->column_int(0);
    if (!seen.insert(id).second) continue;
    auto path = column_optional_string(*origins, 1);
    if (!path) return fail(path.error());
    if (*path) members[id].source = origin_source_folder(**path);
  }

  auto calibre = prepare_ids(db, kCalibre, ids);
  if (!calibre) return fail(calibre.error());
  for (;;) {
    auto row = step_row(db, *calibre);
    if (!row) return fail(row.error());
    if (!*row) break;
    if (auto it = members.find(calibre->column_int(0)); it != members.end()) it->second.calibre = true;
  }

  std::vector<DuplicateGroup> out;
  out.reserve(groups.size());
  for (const SignalGroup& group : groups) {
    DuplicateGroup filled{group.reason, {}};
    for (std::int64_t id : group.ids) {
      auto it = members.find(id);
      if (it != members.end() && it->second.book.id == id) filled.books.push_back(it->second);
    }
    std::stable_sort(filled.books.begin(), filled.books.end(), [](const DuplicateMember& a, const DuplicateMember& b) {
      if (a.book.added_at != b.book.added_at) return a.book.added_at < b.book.added_at;
      return a.book.id < b.book.id;
    });
    out.push_back(std::move(filled));
  }
  return out;
}

Result<void> pooled_read(Library& library, const std::function<Result<void>(QueryContext&)>& work) {
  auto pool = library.pool();
  auto connection = library_pool_get(pool);
  if (!connection) return fail(connection.error());
  sql::Database& db = connection->db();
  if (auto begun = db.exec("BEGIN DEFERRED"); !begun) return fail(sql_error(db, begun.error()));
  Result<void> result = [&]() -> Result<void> {
    auto features = pool->features().get_or_probe(db);
    if (!features) return fail(features.error());
    QueryContext context(db, *features);
    return work(context);
  }();
  if (result) {
    if (auto committed = db.exec("COMMIT"); !committed) result = fail(sql_error(db, committed.error()));
  }
  if (!result && !sqlite3_get_autocommit(db.get())) (void)db.exec("ROLLBACK");
  return result;
}

Result<DuplicateList> duplicate_groups_list(Library& library, BookKind kind) {
  DuplicateList list;
  auto done = pooled_read(library, [&](QueryContext& context) -> Result<void> {
    auto dismissed = not_duplicate_pairs_read(context, kind);
    if (!dismissed) return fail(dismissed.error());
    auto signals = duplicate_signal_groups_read(context, kind);
    if (!signals) return fail(signals.error());
    DuplicateGrouping grouping = duplicate_groups_compute(*dismissed, *signals);
    list.total = grouping.groups.size();
    list.books = grouping.books;
    list.dismissed = grouping.dismissed;
    if (grouping.groups.size() > kDuplicateGroupsShown) grouping.groups.resize(kDuplicateGroupsShown);
    auto groups = duplicate_members_fill(context, grouping.groups);
    if (!groups) return fail(groups.error());
    list.groups = std::move(*groups);
    return {};
  });
  if (!done) return fail(done.error());
  return list;
}

}  // namespace tarno::query
