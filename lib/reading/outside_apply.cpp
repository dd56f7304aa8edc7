#include "reading/outside_apply.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "query/query_rows.h"
#include "query/query_sql.h"
#include "reading/reading_state.h"
#include "reading/stats.h"
#include "records/reading_activity.h"
#include "store/library.h"
#include "store/time_text.h"
#include "undo/activity_undo.h"

namespace tarno::reading {
namespace {

namespace rs = records::reading_status;

int rank(ReadingStatus s) {
  if (s == rs::finished) return 2;
  return s == rs::unread ? 0 : 1;
}

long long millionths(const ReadingState& s) {
  if (s.status == rs::finished) return 1'000'000;
  if (!s.progress || !std::isfinite(*s.progress)) return 0;
  return static_cast<long long>(std::clamp(*s.progress, 0.0, 1.0) * 1'000'000.0);
}

// Forward candidates: status, then progress, then read_at.
bool forward_beats(const ReadingState& x, const ReadingState& best) {
  if (rank(x.status) != rank(best.status)) return rank(x.status) > rank(best.status);
  if (millionths(x) != millionths(best)) return millionths(x) > millionths(best);
  return x.read_at.value_or("") > best.read_at.value_or("");
}

// Back candidates: read_at, then status, then progress.
bool back_beats(const ReadingState& x, const ReadingState& best) {
  if (x.read_at.value_or("") != best.read_at.value_or("")) return x.read_at.value_or("") > best.read_at.value_or("");
  if (rank(x.status) != rank(best.status)) return rank(x.status) > rank(best.status);
  return millionths(x) > millionths(best);
}

std::string origin_label(const ReadingOrigin& o) {
  switch (o.kind) {
    case records::ReadingOriginKind::here:
      return "here";
    case records::ReadingOriginKind::device:
      return o.id.empty() ? "device" : "device:" + o.id;
    case records::ReadingOriginKind::service:
      return o.id.empty() ? "service" : "service:" + o.id;
  }
  return "here";
}

struct BookSources {
  std::vector<std::pair<std::size_t, OutsideReading>> records;  // (source index, record)
};

}  // namespace

Result<void> reading_activity_mark(sql::Database& db, std::int64_t book_id, const ReadingState& state,
                                   std::string_view now, std::vector<nlohmann::json>& step_rows) {
  if (state.status == rs::set_aside) return {};
  const std::optional<std::string>& moment = state.read_at ? state.read_at : state.finished_at;
  if (!moment) return {};
  auto day = stats_day_key(*moment);
  if (!day) return {};
  const std::string origin = undo::reading_activity_origin_key(origin_label(state.origin));
  auto before = undo::reading_activity_row_get(db, *day, book_id, "read", origin);
  if (!before) return tl::unexpected(before.error());
  auto recorded = records::reading_activity_record(db, *day, book_id, "read", origin, 0, std::nullopt, now);
  if (!recorded) return tl::unexpected(recorded.error());
  auto after = undo::reading_activity_row_get(db, *day, book_id, "read", origin);
  if (!after) return tl::unexpected(after.error());
  if (*before != *after)
    step_rows.push_back(undo::reading_activity_step_row(*day, book_id, "read", origin, *before, *after));
  return {};
}

Result<records::UndoableOutcome> reading_progress_apply(store::Library& library,
                                                        const std::vector<ReadingSource>& sources,
                                                        base::SystemTime now) {
  for (const ReadingSource& s : sources)
    if (s.records.size() > kMaxOutsideRecords) return tl::unexpected(store::LibraryError::invalid("too many books"));
  if (auto w = library.require_writable(); !w) return tl::unexpected(w.error());
  std::vector<std::int64_t> order;
  std::map<std::int64_t, BookSources> by_book;
  for (std::size_t i = 0; i < sources.size(); ++i) {
    for (const OutsideReading& r : outside_readings_best_per_book(sources[i].records)) {
      auto [it, fresh] = by_book.try_emplace(r.book_id);
      if (fresh) order.push_back(r.book_id);
      it->second.records.emplace_back(i, r);
    }
  }
  sql::Database& db = library.writer();
  std::vector<std::int64_t> live;
  for (std::int64_t id : order) {
    auto state = live_book_reading_state_read(db, id);
    if (!state) return tl::unexpected(state.error());
    if (!std::holds_alternative<BookGone>(*state)) live.push_back(id);
  }
  if (live.empty()) return records::UndoableOutcome{};
  auto ids = records::book_ids_dedup(live);
  if (!ids) return tl::unexpected(ids.error());
  const std::string stamp = store::format_utc_timestamp(now);
  return records::undoable_change(
      library, library.undo(), records::UndoAction::reading_sync, *ids,
      [&](sql::Database& tx, const std::vector<std::int64_t>& existing) -> Result<std::vector<records::UndoStep>> {
        if (existing.size() != ids->size()) return tl::unexpected(store::LibraryError::book_not_found());
        std::vector<nlohmann::json> activity;
        for (std::int64_t id : existing) {
          auto live_state = live_book_reading_state_read(tx, id);
          if (!live_state) return tl::unexpected(live_state.error());
          if (std::holds_alternative<BookGone>(*live_state)) continue;
          const std::optional<ReadingState>& current = std::get<std::optional<ReadingState>>(*live_state);
          std::optional<ReadingState> forward, back;
          for (const auto& [index, record] : by_book[id].records) {
            const ReadingSource& source = sources[index];
            ReadingChange change = reading_state_update(current, record, source.origin, now);
            if (change.kind == ReadingChangeKind::forward) {
              if (!forward || forward_beats(*change.state, *forward)) forward = change.state;
            } else if (change.kind == ReadingChangeKind::back &&
                       std::find(source.back_books.begin(), source.back_books.end(), id) != source.back_books.end()) {
              if (!back || back_beats(*change.state, *back)) back = change.state;
            }
          }
          const bool going_back = !forward && back;
          const std::optional<ReadingState>& chosen = forward ? forward : back;
          if (!chosen) continue;
          if (auto w = reading_state_write(tx, id, chosen, false); !w) return tl::unexpected(w.error());
          const bool same = current && current->status == chosen->status && current->progress == chosen->progress &&
                            current->read_at == chosen->read_at;
          if (!going_back && !same)
            if (auto m = reading_activity_mark(tx, id, *chosen, stamp, activity); !m) return tl::unexpected(m.error());
          auto st = query::prepare_query(tx, "UPDATE books SET revision = revision + 1 WHERE id = ?1");
          if (!st) return tl::unexpected(st.error());
          st->bind(1, id);
          if (auto ran = query::run_changes(tx, *st); !ran) return tl::unexpected(ran.error());
        }
        std::vector<records::UndoStep> steps;
        if (!activity.empty()) steps.push_back(records::undo_step::ActivityChanged{std::move(activity)});
        return steps;
      });
}

}  // namespace tarno::reading
