#include "reading/reading_state.h"

#include <algorithm>
#include <cmath>
#include <map>

#include <fmt/format.h>

#include "query/query_rows.h"
#include "query/query_sql.h"
#include "store/library.h"
#include "store/time_text.h"

namespace tarno::reading {
namespace {

namespace rs = records::reading_status;

bool timestamps_ok(const ReadingState& s) {
  for (const auto* t : {&s.read_at, &s.last_opened_at, &s.started_at, &s.finished_at})
    if (*t && !store::is_utc_timestamp(**t)) return false;
  return true;
}

}  // namespace

Result<void> reading_state_write(sql::Database& db, std::int64_t book_id, const std::optional<ReadingState>& state,
                                 bool exact) {
  return records::write_reading_state(db, book_id, state, exact);
}

Result<LiveReadingState> live_book_reading_state_read(sql::Database& db, std::int64_t book_id) {
  auto st = query::prepare_query(db, "SELECT trashed_at IS NULL FROM books WHERE id = ?1");
  if (!st) return tl::unexpected(st.error());
  st->bind(1, book_id);
  auto row = query::step_row(db, *st);
  if (!row) return tl::unexpected(row.error());
  const bool live = *row && st->column_int(0) != 0;
  st->reset();
  if (!live) return LiveReadingState(BookGone{});
  auto state = records::read_reading_state(db, book_id);
  if (!state) return tl::unexpected(state.error());
  return LiveReadingState(std::move(*state));
}

Result<records::UndoableOutcome> reading_status_set_undoable(
    store::Library& library, const std::vector<std::pair<std::int64_t, std::optional<ReadingState>>>& entries) {
  if (entries.size() > kMaxStateEntries) return tl::unexpected(store::LibraryError::invalid("too many books"));
  if (auto w = library.require_writable(); !w) return tl::unexpected(w.error());
  std::vector<std::int64_t> order;
  std::map<std::int64_t, std::optional<ReadingState>> targets;
  for (const auto& [id, target] : entries) {
    std::optional<ReadingState> t;
    if (target && target->status != rs::unread) {
      if (!timestamps_ok(*target)) return tl::unexpected(store::LibraryError::invalid("invalid reading timestamp"));
      t = target;
      if (t->progress && !std::isfinite(*t->progress)) t->progress.reset();
      if (t->progress) t->progress = std::clamp(*t->progress, 0.0, 1.0);
    }
    if (!targets.contains(id)) order.push_back(id);
    targets[id] = std::move(t);
  }
  sql::Database& db = library.writer();
  std::vector<std::int64_t> live;
  for (std::int64_t id : order) {
    auto state = live_book_reading_state_read(db, id);
    if (!state) return tl::unexpected(state.error());
    if (!std::holds_alternative<BookGone>(*state)) live.push_back(id);
  }
  auto ids = records::book_ids_dedup(live);
  if (!ids) return tl::unexpected(ids.error());
  if (ids->empty()) return records::UndoableOutcome{};
  return records::undoable_change(
      library, library.undo(), records::UndoAction::edit, *ids,
      [&](sql::Database& tx, const std::vector<std::int64_t>& existing) -> Result<std::vector<records::UndoStep>> {
        for (std::int64_t id : existing) {
          auto current = records::read_reading_state(tx, id);
          if (!current) return tl::unexpected(current.error());
          const std::optional<ReadingState>& target = targets[id];
          if (*current == target) continue;
          if (auto w = reading_state_write(tx, id, target, true); !w) return tl::unexpected(w.error());
          auto st = query::prepare_query(tx, "UPDATE books SET revision = revision + 1 WHERE id = ?1");
          if (!st) return tl::unexpected(st.error());
          st->bind(1, id);
          if (auto ran = query::run_changes(tx, *st); !ran) return tl::unexpected(ran.error());
        }
        return std::vector<records::UndoStep>{};
      });
}

}  // namespace tarno::reading
