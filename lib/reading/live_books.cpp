#include "reading/live_books.h"

#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "query/query_rows.h"
#include "query/query_sql.h"

namespace tarno::reading {
namespace {

constexpr const char* kFunction = "tb_live_book";

// Owned by SQLite once installed and freed through live_ids_free, so a
// function that outlives its filter (a failed removal) never reads freed ids.
// The statistics call the function once per linked row (hundreds of
// thousands of times), so ids up to a bound answer from one bit each; ids
// beyond it (sparse, very large ids) from a binary search of the rest.
struct LiveIds {
  std::vector<bool> bits;            // bits[id] for 0 <= id < bits.size()
  std::vector<std::int64_t> beyond;  // the other ids, ascending (negative ones too)

  bool contains(std::int64_t id) const {
    if (id >= 0 && static_cast<std::uint64_t>(id) < bits.size()) return bits[static_cast<std::size_t>(id)];
    return std::binary_search(beyond.begin(), beyond.end(), id);
  }
};

// A bitmap costs one bit per possible id: kept to 64 bits per live book, or
// 1 Mi ids, whichever is larger.
LiveIds live_ids_index(std::vector<std::int64_t> ids) {
  std::sort(ids.begin(), ids.end());
  const std::uint64_t bound = std::max<std::uint64_t>(std::uint64_t{1} << 20, ids.size() * std::uint64_t{64});
  LiveIds out;
  std::int64_t top = -1;
  for (std::int64_t id : ids)
    if (id >= 0 && static_cast<std::uint64_t>(id) < bound) top = id;
  out.bits.assign(static_cast<std::size_t>(top + 1), false);
  for (std::int64_t id : ids) {
    if (id >= 0 && id <= top) {
      out.bits[static_cast<std::size_t>(id)] = true;
    } else {
      out.beyond.push_back(id);
    }
  }
  return out;
}

void live_ids_free(void* ids) { delete static_cast<LiveIds*>(ids); }

void live_book_call(sqlite3_context* ctx, int, sqlite3_value** argv) {
  const auto* ids = static_cast<const LiveIds*>(sqlite3_user_data(ctx));
  const bool live = sqlite3_value_type(argv[0]) == SQLITE_INTEGER && ids->contains(sqlite3_value_int64(argv[0]));
  sqlite3_result_int(ctx, live ? 1 : 0);
}

store::Result<std::vector<std::int64_t>> live_ids_read(sql::Database& db, std::string_view kind_condition) {
  auto st =
      query::prepare_query(db, fmt::format("SELECT b.id FROM books b WHERE b.trashed_at IS NULL{}", kind_condition));
  if (!st) return tl::unexpected(st.error());
  std::vector<std::int64_t> ids;
  for (;;) {
    auto more = query::step_row(db, *st);
    if (!more) return tl::unexpected(more.error());
    if (!*more) break;
    auto id = query::column_integer(*st, 0);
    if (!id) return tl::unexpected(id.error());
    ids.push_back(*id);
  }
  return ids;
}

}  // namespace

store::Result<LiveBookFilter> LiveBookFilter::install(sql::Database& db, std::string_view kind_condition) {
  auto ids = live_ids_read(db, kind_condition);
  if (!ids) return tl::unexpected(ids.error());
  const auto count = static_cast<std::int64_t>(ids->size());
  auto* owned = new LiveIds(live_ids_index(std::move(*ids)));
  // SQLite frees `owned` itself when the call fails.
  const int rc = sqlite3_create_function_v2(db.get(), kFunction, 1, SQLITE_UTF8 | SQLITE_DIRECTONLY, owned,
                                            live_book_call, nullptr, nullptr, live_ids_free);
  if (rc != SQLITE_OK)
    return tl::unexpected(store::LibraryError::internal(fmt::format("live book filter: {}", sqlite3_errmsg(db.get()))));
  return LiveBookFilter(&db, count);
}

LiveBookFilter::LiveBookFilter(LiveBookFilter&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), count_(other.count_) {}

LiveBookFilter::~LiveBookFilter() {
  if (db_)
    (void)sqlite3_create_function_v2(db_->get(), kFunction, 1, SQLITE_UTF8 | SQLITE_DIRECTONLY, nullptr, nullptr,
                                     nullptr, nullptr, nullptr);
}

}  // namespace tarno::reading
