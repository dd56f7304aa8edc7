// Reading-activity rows in undo.
//
// Invariants:
//   1. Every key's origin is cleaned the same way before use, so a row
//      recorded under a messy origin is found again.
//   2. A library without the table (an older schema) neither reads nor
//      writes: the change succeeds and does nothing.
//   3. Seconds and events never go below 0; a row with both at 0 is removed.
#include "undo/activity_undo.h"

#include <utility>

#include "store/library_settings.h"
#include "store/statement_cache.h"
#include "store/time_text.h"

namespace tarno::undo {
using namespace ::tarno::store;
}  // namespace tarno::undo

namespace tarno::undo {
namespace {

constexpr std::string_view kGet =
    "SELECT day, book_id, kind, origin, seconds, events, narrator, updated_at\n"
    "             FROM reading_activity\n"
    "             WHERE day = ?1 AND book_id = ?2 AND kind = ?3 AND origin = ?4";
constexpr std::string_view kUpsert =
    "INSERT INTO reading_activity(day, book_id, kind, origin, seconds, events, narrator, updated_at)\n"
    "                 SELECT ?1, id, ?3, ?4, ?5, ?6, ?7, ?8 FROM books WHERE id = ?2\n"
    "                 ON CONFLICT(day, book_id, kind, origin) DO UPDATE SET\n"
    "                     seconds = excluded.seconds,\n"
    "                     events = excluded.events,\n"
    "                     narrator = excluded.narrator,\n"
    "                     updated_at = excluded.updated_at";
constexpr std::string_view kDelete =
    "DELETE FROM reading_activity\n"
    "                 WHERE day = ?1 AND book_id = ?2 AND kind = ?3 AND origin = ?4";

Result<bool> table_present(sql::Database& db) { return table_exists(db, "reading_activity"); }

std::int64_t at_least_one_or_zero(std::int64_t value) { return value < 1 ? 0 : value; }

nlohmann::json row_json(const std::optional<ReadingActivityRow>& row) {
  if (!row) return nullptr;
  return nlohmann::json{{"seconds", row->seconds},
                        {"events", row->events},
                        {"narrator", row->narrator ? nlohmann::json(*row->narrator) : nlohmann::json(nullptr)},
                        {"updated_at", row->updated_at}};
}

// REQUIRES: `key` holds day, book_id, kind and origin. Throws nlohmann's
// exceptions on a wrong shape; the caller turns them into an error.
std::optional<ReadingActivityRow> row_from_json(const nlohmann::json& value, const ReadingActivityChange& key) {
  if (value.is_null()) return std::nullopt;
  ReadingActivityRow row;
  row.day = key.day;
  row.book_id = key.book_id;
  row.kind = key.kind;
  row.origin = key.origin;
  row.seconds = value.at("seconds").get<std::int64_t>();
  row.events = value.at("events").get<std::int64_t>();
  const nlohmann::json& narrator = value.at("narrator");
  if (!narrator.is_null()) row.narrator = narrator.get<std::string>();
  row.updated_at = value.at("updated_at").get<std::string>();
  return row;
}

}  // namespace

std::string reading_activity_origin_key(std::string_view origin) {
  std::string cleaned = clean_display_text(origin);
  return cleaned.empty() ? std::string("here") : cleaned;
}

Result<std::optional<ReadingActivityRow>> reading_activity_row_get(sql::Database& db, std::string_view day,
                                                                   std::int64_t book_id, std::string_view kind,
                                                                   std::string_view origin) {
  auto present = table_present(db);
  if (!present) return fail(present.error());
  if (!*present) return std::optional<ReadingActivityRow>();
  const std::string where = reading_activity_origin_key(origin);
  auto st = prepare_cached(db, kGet);
  if (!st) return fail(st.error());
  st->bind(1, day).bind(2, book_id).bind(3, kind).bind(4, std::string_view(where));
  auto row = st->step();
  if (!row) return fail(sql_error(db, row.error()));
  if (!*row) return std::optional<ReadingActivityRow>();
  ReadingActivityRow out;
  out.day = st->column_text(0);
  out.book_id = st->column_int(1);
  out.kind = st->column_text(2);
  out.origin = st->column_text(3);
  out.seconds = st->column_int(4);
  out.events = st->column_int(5);
  out.narrator = st->column_optional_text(6);
  out.updated_at = st->column_text(7);
  return std::optional<ReadingActivityRow>(std::move(out));
}

Result<void> reading_activity_row_put(sql::Database& db, std::string_view day, std::int64_t book_id,
                                      std::string_view kind, std::string_view origin,
                                      const std::optional<ReadingActivityRow>& row) {
  auto present = table_present(db);
  if (!present) return fail(present.error());
  if (!*present) return {};
  const std::string where = reading_activity_origin_key(origin);
  auto st = prepare_cached(db, row ? kUpsert : kDelete);
  if (!st) return fail(st.error());
  st->bind(1, day).bind(2, book_id).bind(3, kind).bind(4, std::string_view(where));
  if (row) {
    st->bind(5, row->seconds).bind(6, row->events).bind(7, row->narrator).bind(8, std::string_view(row->updated_at));
  }
  if (auto r = st->run(); !r) return fail(sql_error(db, r.error()));
  return {};
}

Result<void> reading_activity_change_apply(sql::Database& db, const ReadingActivityChange& change) {
  auto current = reading_activity_row_get(db, change.day, change.book_id, change.kind, change.origin);
  if (!current) return fail(current.error());
  const auto put = [&](const std::optional<ReadingActivityRow>& row) {
    return reading_activity_row_put(db, change.day, change.book_id, change.kind, change.origin, row);
  };
  // Compared on the members the table holds: the key members of `left` are
  // the recorded ones, those of `current` the cleaned ones read back.
  const auto same_values = [](const ReadingActivityRow& a, const ReadingActivityRow& b) {
    return a.seconds == b.seconds && a.events == b.events && a.narrator == b.narrator && a.updated_at == b.updated_at;
  };
  if (!*current && !change.left) return put(change.target);
  if (*current && change.left && same_values(**current, *change.left)) return put(change.target);
  if (!*current) return {};  // deleted since the recording: stays deleted

  const std::int64_t target_seconds = change.target ? change.target->seconds : 0;
  const std::int64_t target_events = change.target ? change.target->events : 0;
  const std::int64_t left_seconds = change.left ? change.left->seconds : 0;
  const std::int64_t left_events = change.left ? change.left->events : 0;
  ReadingActivityRow shifted = **current;
  shifted.seconds = at_least_one_or_zero((*current)->seconds + (target_seconds - left_seconds));
  shifted.events = at_least_one_or_zero((*current)->events + (target_events - left_events));
  if (shifted.seconds == 0 && shifted.events == 0) return put(std::nullopt);
  return put(shifted);
}

nlohmann::json reading_activity_step_row(std::string_view day, std::int64_t book_id, std::string_view kind,
                                         std::string_view origin, const std::optional<ReadingActivityRow>& before,
                                         const std::optional<ReadingActivityRow>& after) {
  return nlohmann::json{{"day", day},       {"book_id", book_id},         {"kind", kind},
                        {"origin", origin}, {"before", row_json(before)}, {"after", row_json(after)}};
}

Result<ReadingActivityChange> reading_activity_change_from_step_row(const nlohmann::json& row) {
  try {
    ReadingActivityChange change;
    change.day = row.at("day").get<std::string>();
    change.book_id = row.at("book_id").get<std::int64_t>();
    change.kind = row.at("kind").get<std::string>();
    change.origin = row.at("origin").get<std::string>();
    change.target = row_from_json(row.at("before"), change);
    change.left = row_from_json(row.at("after"), change);
    return change;
  } catch (const nlohmann::json::exception& e) {
    return fail(LibraryError::internal(std::string("reading activity undo row: ") + e.what()));
  }
}

}  // namespace tarno::undo
