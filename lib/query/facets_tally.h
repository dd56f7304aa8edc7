// Sidebar counts read from the library's kept counts (facet_tally and
// shared_keys, kept exact by triggers): a few small lookups in place of
// whole-index scans. Used only where tally_usable holds; elsewhere the
// counts are made from the rows themselves, with the same results.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "store/error.h"
#include "query/facets_live.h"
#include "query/query.h"
#include "query/query_sql.h"

namespace tarno::query::detail {

using book::BookKind;
using store::Result;

// The kept scalar counts of both spaces that totals and missing parts need.
struct TallyCounts {
  std::int64_t live = 0;
  std::int64_t trash = 0;
  std::int64_t favourite = 0;
  std::int64_t other_live = 0;  // the other space
  std::int64_t other_trash = 0;
  LiveStatusCounts status;
  LiveMissingCounts missing;  // live set to `live`
};

// True when both tables and every one of their triggers are in place.
// Errors: a failed read of the schema.
[[nodiscard]] Result<bool> tally_usable(QueryContext& context);

[[nodiscard]] Result<TallyCounts> tally_counts_read(QueryContext& context, BookKind kind);

// Entries with at least one live item of the kind; formats and languages in
// value order, the other lists in no particular order (as live_list_read).
[[nodiscard]] Result<std::vector<LiveEntry>> tally_list_read(QueryContext& context, LiveList list, BookKind kind);

}  // namespace tarno::query::detail
