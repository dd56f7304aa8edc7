#include "reading/manual_order.h"

#include <set>
#include <variant>

#include <sqlite3.h>

#include "query/query_rows.h"
#include "query/query_sql.h"
#include "reading/comic_order.h"
#include "store/library.h"
#include "store/library_settings.h"

namespace tarno::reading {
namespace {

constexpr std::string_view kManualRenumber =
    "WITH ranked AS (\n"
    "  SELECT id, ROW_NUMBER() OVER (ORDER BY sort_pos IS NULL, sort_pos, title_key, id) * 1024.0 AS pos\n"
    "  FROM books\n"
    ")\n"
    "UPDATE books SET sort_pos = ranked.pos FROM ranked WHERE books.id = ranked.id";

store::Result<std::optional<double>> manual_sort_pos_read(sql::Database& db, std::optional<std::int64_t> id) {
  if (!id) return std::optional<double>();
  auto read = book_sort_pos_read(db, *id);
  if (!read) return tl::unexpected(read.error());
  if (const double* pos = std::get_if<double>(&*read)) return std::optional<double>(*pos);
  return std::optional<double>();
}

store::Result<void> manual_renumber(sql::Database& db) { return store::exec_sql(db, kManualRenumber); }

// Re-reads both anchors after a renumbering; a failed or empty read keeps `keep`.
void manual_reread(sql::Database& db, std::optional<std::int64_t> id, std::optional<double>& value, bool keep) {
  auto again = manual_sort_pos_read(db, id);
  if (again && *again) {
    value = *again;
  } else if (!keep) {
    value.reset();
  }
}

// The positions of `n` moved books; none when neither anchor has one.
store::Result<std::optional<std::vector<double>>> manual_positions(sql::Database& db, std::size_t n,
                                                                   std::optional<std::int64_t> before,
                                                                   std::optional<std::int64_t> after) {
  auto a = manual_sort_pos_read(db, after);
  if (!a) return tl::unexpected(a.error());
  auto b = manual_sort_pos_read(db, before);
  if (!b) return tl::unexpected(b.error());
  std::optional<double> after_pos = *a, before_pos = *b;
  std::vector<double> out;
  auto spread = [&](double lo, double hi) {
    out = sort_positions_between(lo, (hi - lo) / static_cast<double>(n + 1), n);
  };
  auto follow = [&](double lo) { out = sort_positions_after(lo, n); };
  auto between = [&](bool keep) -> store::Result<void> {
    if ((*before_pos - *after_pos) / static_cast<double>(n + 1) >= kReorderMinGap) {
      spread(*after_pos, *before_pos);
      return {};
    }
    if (auto r = manual_renumber(db); !r) return r;
    manual_reread(db, after, after_pos, keep);
    manual_reread(db, before, before_pos, keep);
    spread(*after_pos, *before_pos);
    return {};
  };
  if (after_pos && before_pos && *after_pos < *before_pos) {
    if (auto r = between(true); !r) return tl::unexpected(r.error());
  } else if (after_pos && before_pos) {
    if (auto r = manual_renumber(db); !r) return tl::unexpected(r.error());
    manual_reread(db, after, after_pos, false);
    manual_reread(db, before, before_pos, false);
    if (!after_pos) return std::optional<std::vector<double>>();
    if (before_pos && *before_pos > *after_pos) {
      if (auto r = between(true); !r) return tl::unexpected(r.error());
    } else {
      follow(*after_pos);
    }
  } else if (after_pos) {
    follow(*after_pos);
  } else if (before_pos) {
    out = sort_positions_before(*before_pos, n);
  } else {
    return std::optional<std::vector<double>>();
  }
  return std::optional<std::vector<double>>(std::move(out));
}

store::Result<void> manual_reorder_in_transaction(sql::Database& db, const std::vector<std::int64_t>& moved,
                                                  std::optional<std::int64_t> before,
                                                  std::optional<std::int64_t> after) {
  auto placed = manual_positions(db, moved.size(), before, after);
  if (!placed) return tl::unexpected(placed.error());
  if (!*placed) return {};  // rolled back by the caller: nothing to write
  auto st = query::prepare_query(db, "UPDATE books SET sort_pos = ?1 WHERE id = ?2");
  if (!st) return tl::unexpected(st.error());
  for (std::size_t i = 0; i < moved.size(); ++i) {
    st->reset();
    st->bind(1, (**placed)[i]).bind(2, moved[i]);
    if (auto ran = query::run_changes(db, *st); !ran) return tl::unexpected(ran.error());
  }
  return store::exec_sql(db, "COMMIT");
}

}  // namespace

store::Result<void> books_reorder_apply(store::Library& library, const std::vector<std::int64_t>& ids,
                                        std::optional<std::int64_t> before, std::optional<std::int64_t> after) {
  if (auto w = library.require_writable(); !w) return w;
  std::vector<std::int64_t> moved;
  std::set<std::int64_t> taken;
  for (std::int64_t id : ids) {
    if ((before && id == *before) || (after && id == *after)) continue;
    if (taken.insert(id).second) moved.push_back(id);
  }
  if ((!before && !after) || moved.empty()) return {};
  sql::Database& db = library.writer();
  if (auto begun = store::exec_sql(db, "BEGIN DEFERRED"); !begun) return begun;
  auto done = manual_reorder_in_transaction(db, moved, before, after);
  const bool committed = done && sqlite3_get_autocommit(db.get());
  if (!sqlite3_get_autocommit(db.get())) (void)db.exec("ROLLBACK");
  if (committed) library.archive_needs_writing = true;
  return done;
}

}  // namespace tarno::reading
