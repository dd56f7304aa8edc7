// Sidebar counts over the live items of one kind, made without looking up
// the books table once per link row: each list is counted over all its rows
// through the link table's own index, then the rows of the excluded books
// (trashed ones and live ones of another kind, usually few) are subtracted.
// Used only on a library whose per-kind partial indexes are all in place.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "store/error.h"
#include "query/query.h"
#include "query/query_sql.h"

// A WITH clause naming as excluded(id) the books that are not live items of
// kind ?1: trashed ones, then live ones of another kind. The two ranges
// around ?1 stand for "another kind" so that both stay index range scans.
// Only for a library where live_counting_usable holds.
#define TB_EXCLUDED_BOOKS                                                               \
  "WITH excluded(id) AS MATERIALIZED (\n"                                               \
  "  SELECT id FROM books INDEXED BY books_trashed_kind WHERE trashed_at IS NOT NULL\n" \
  "  UNION ALL SELECT id FROM books INDEXED BY books_live_kind\n"                       \
  "    WHERE trashed_at IS NULL AND kind < ?1\n"                                        \
  "  UNION ALL SELECT id FROM books INDEXED BY books_live_kind\n"                       \
  "    WHERE trashed_at IS NULL AND kind > ?1)\n"

namespace tarno::query::detail {

using book::BookKind;
using store::Result;

enum class LiveList : std::uint8_t { authors, series, tags, formats, languages };

// One list entry with its net count: id/name/sort for authors, series and
// tags (sort NULL for tags), value in `name` for formats and languages.
struct LiveEntry {
  std::int64_t id = 0;
  std::string name;
  std::optional<std::string> sort;
  std::int64_t count = 0;
};

struct LiveStatusCounts {
  std::int64_t reading = 0;
  std::int64_t finished = 0;
  std::int64_t set_aside = 0;
};

// The counts of the missing section, "live" being the live items of the kind.
struct LiveMissingCounts {
  std::int64_t live = 0;
  std::int64_t no_cover = 0;
  std::int64_t no_description = 0;
  std::int64_t no_series = 0;
  std::int64_t with_isbn = 0;
  std::int64_t with_author = 0;
  std::int64_t with_language = 0;
};

// True when the kind column and every index these counts name exist with
// their expected definitions. Errors: a failed read of the schema.
[[nodiscard]] Result<bool> live_counting_usable(QueryContext& context);

// Entries holding at least one live item of the kind; formats and languages
// in value order, the other lists in no particular order.
[[nodiscard]] Result<std::vector<LiveEntry>> live_list_read(QueryContext& context, LiveList list, BookKind kind);

[[nodiscard]] Result<LiveStatusCounts> live_status_counts(QueryContext& context, BookKind kind);

// Live items of the kind.
[[nodiscard]] Result<std::int64_t> live_item_count(QueryContext& context, BookKind kind);

// `live` is live_item_count of the same kind.
[[nodiscard]] Result<LiveMissingCounts> live_missing_counts(QueryContext& context, BookKind kind, std::int64_t live);

}  // namespace tarno::query::detail
