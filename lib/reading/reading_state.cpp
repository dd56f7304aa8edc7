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

constexpr std::string_view kInsert =
    "INSERT INTO reading_state(book_id, status, progress, last_opened_at, finished_at, origin, origin_id, origin_name, "
    "updated_at, read_at{}) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10{}) ON CONFLICT(book_id) DO UPDATE SET "
    "status = excluded.status, read_at = excluded.read_at, progress = excluded.progress, "
    "last_opened_at = excluded.last_opened_at, finished_at = excluded.finished_at, origin = excluded.origin, "
    "origin_id = excluded.origin_id, origin_name = excluded.origin_name, updated_at = excluded.updated_at{}";

// The start of a reading when the caller gives none: see the store's rules.
constexpr std::string_view kDerivedInsert =
    ", CASE WHEN ?2 = 'unread' THEN NULL WHEN ?11 IS NOT NULL THEN ?11 "
    "WHEN ?2 = 'reading' OR (?2 <> 'finished' AND ?3 IS NOT NULL AND ?3 > 0.01) THEN COALESCE(?10, ?4, ?9) END";
constexpr std::string_view kDerivedUpdate =
    ", started_at = CASE WHEN excluded.status = 'unread' THEN NULL WHEN ?11 IS NOT NULL THEN ?11 "
    "WHEN reading_state.status = 'finished' AND excluded.status = 'reading' THEN "
    "(CASE WHEN excluded.origin <> 'here' THEN COALESCE(excluded.read_at, excluded.updated_at) ELSE excluded.updated_at END) "
    "WHEN excluded.status = 'reading' OR (reading_state.status = 'unread' AND excluded.status <> 'finished' AND "
    "excluded.progress IS NOT NULL AND excluded.progress > 0.01) "
    "THEN COALESCE(reading_state.started_at, excluded.read_at, excluded.last_opened_at, excluded.updated_at) "
    "ELSE reading_state.started_at END";

std::string upsert_sql(bool exact) {
  return fmt::format(fmt::runtime(kInsert), ", started_at", exact ? ", ?11" : kDerivedInsert,
                     exact ? ", started_at = ?11" : kDerivedUpdate);
}

std::string_view origin_word(records::ReadingOriginKind k) {
  switch (k) {
    case records::ReadingOriginKind::device: return "device";
    case records::ReadingOriginKind::service: return "service";
    case records::ReadingOriginKind::here: break;
  }
  return "here";
}

bool column_missing(const store::LibraryError& e) {
  const std::string text = e.display();
  return text.find("no such column") != std::string::npos || text.find("has no column named") != std::string::npos;
}

bool timestamps_ok(const ReadingState& s) {
  for (const auto* t : {&s.read_at, &s.last_opened_at, &s.started_at, &s.finished_at})
    if (*t && !store::is_utc_timestamp(**t)) return false;
  return true;
}

}  // namespace

Result<void> reading_state_write(sql::Database& db, std::int64_t book_id, const std::optional<ReadingState>& state,
                                 bool exact) {
  if (!state) {
    auto st = query::prepare_query(db, "DELETE FROM reading_state WHERE book_id = ?1");
    if (!st) return tl::unexpected(st.error());
    st->bind(1, book_id);
    auto ran = query::run_changes(db, *st);
    if (!ran) return tl::unexpected(ran.error());
    return {};
  }
  std::optional<double> progress;
  if (state->progress && std::isfinite(*state->progress)) progress = std::clamp(*state->progress, 0.0, 1.0);
  const bool here = state->origin.kind == records::ReadingOriginKind::here;
  auto run = [&](sql::Statement& st, bool with_start) -> Result<void> {
    st.bind(1, book_id).bind(2, records::reading_status_text(state->status)).bind(3, progress);
    st.bind(4, state->last_opened_at).bind(5, state->finished_at).bind(6, origin_word(state->origin.kind));
    if (here) {
      st.bind_null(7).bind_null(8);
    } else {
      st.bind(7, state->origin.id).bind(8, state->origin.name);
    }
    st.bind(9, store::now_timestamp()).bind(10, state->read_at);
    if (with_start) st.bind(11, state->started_at);
    auto ran = query::run_changes(db, st);
    if (!ran) return tl::unexpected(ran.error());
    return {};
  };
  auto current = query::prepare_query(db, upsert_sql(exact));
  if (current) return run(*current, true);
  if (!column_missing(current.error())) return tl::unexpected(current.error());
  // A library from before started_at: the column is neither read nor written.
  auto older = query::prepare_query(db, fmt::format(fmt::runtime(kInsert), "", "", ""));
  if (!older) return tl::unexpected(older.error());
  return run(*older, false);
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
