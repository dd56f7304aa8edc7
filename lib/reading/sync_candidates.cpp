#include "reading/sync_candidates.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include <nlohmann/json.hpp>

#include "query/query_rows.h"
#include "query/query_sql.h"
#include "records/names.h"
#include "store/time_text.h"

namespace tarno::reading {
namespace {

namespace rs = records::reading_status;
constexpr double kStep = 0.01;

std::optional<double> clamp01(std::optional<double> v) {
  if (!v || !std::isfinite(*v)) return std::nullopt;
  return std::clamp(*v, 0.0, 1.0);
}

std::optional<std::string> counted(const std::optional<std::string>& t, const std::string& cutoff) {
  if (!t || !store::is_utc_timestamp(*t) || *t > cutoff) return std::nullopt;
  return t;
}

std::string json_texts(const std::vector<std::string>& texts) { return nlohmann::json(texts).dump(); }

}  // namespace

Result<std::vector<SyncCandidate>> books_for_sync(sql::Database& db,
                                                  const std::optional<std::vector<std::int64_t>>& ids) {
  auto st = query::prepare_query(
      db,
      "SELECT b.id, b.title, (SELECT a.name FROM book_authors ba JOIN authors a ON a.id = ba.author_id "
      "WHERE ba.book_id = b.id AND ba.role = 'author' ORDER BY ba.position LIMIT 1), "
      "(SELECT json_group_array(json_array(type, value)) FROM (SELECT type, value FROM identifiers i "
      "WHERE i.book_id = b.id ORDER BY type, value)) "
      "FROM books b WHERE b.trashed_at IS NULL AND (CASE WHEN ?2 THEN b.id IN (SELECT value FROM json_each(?1)) "
      "ELSE b.id IN (SELECT book_id FROM reading_state WHERE status IN ('reading', 'finished')) END) ORDER BY b.id");
  if (!st) return tl::unexpected(st.error());
  st->bind(1, records::ids_json(ids.value_or(std::vector<std::int64_t>{}))).bind(2, ids ? 1 : 0);
  std::vector<SyncCandidate> out;
  for (;;) {
    auto more = query::step_row(db, *st);
    if (!more) return tl::unexpected(more.error());
    if (!*more) break;
    SyncCandidate c;
    c.id = st->column_int(0);
    c.title = st->column_text(1);
    c.author = st->column_optional_text(2);
    try {
      for (const auto& pair : nlohmann::json::parse(st->column_text(3)))
        c.identifiers.emplace_back(pair.at(0).get<std::string>(), pair.at(1).get<std::string>());
    } catch (const nlohmann::json::parse_error& e) {
      return tl::unexpected(store::LibraryError::corrupt(e.what()));
    } catch (const nlohmann::json::exception& e) {
      return tl::unexpected(store::LibraryError::corrupt(e.what()));
    }
    out.push_back(std::move(c));
  }
  for (SyncCandidate& c : out) {
    auto state = records::read_reading_state(db, c.id);
    if (!state) return tl::unexpected(state.error());
    c.reading = std::move(*state);
  }
  return out;
}

Result<std::vector<std::pair<std::string, std::int64_t>>> books_by_match_keys(sql::Database& db,
                                                                              const std::vector<std::string>& keys) {
  std::vector<std::pair<std::string, std::int64_t>> out;
  if (keys.empty()) return out;
  auto st = query::prepare_query(db,
                                 "SELECT match_key, id FROM books WHERE trashed_at IS NULL AND match_key IN "
                                 "(SELECT value FROM json_each(?1)) ORDER BY id");
  if (!st) return tl::unexpected(st.error());
  st->bind(1, json_texts(keys));
  for (;;) {
    auto more = query::step_row(db, *st);
    if (!more) return tl::unexpected(more.error());
    if (!*more) return out;
    out.emplace_back(st->column_text(0), st->column_int(1));
  }
}

Result<std::vector<BookIdentifier>> books_by_identifiers(sql::Database& db, const std::vector<std::string>& types) {
  auto st =
      query::prepare_query(db,
                           "SELECT i.book_id, i.type, i.value FROM identifiers i JOIN books b ON b.id = i.book_id "
                           "WHERE b.trashed_at IS NULL AND i.type IN (SELECT value FROM json_each(?1)) "
                           "ORDER BY i.book_id, i.type, i.value");
  if (!st) return tl::unexpected(st.error());
  st->bind(1, json_texts(types));
  std::vector<BookIdentifier> out;
  for (;;) {
    auto more = query::step_row(db, *st);
    if (!more) return tl::unexpected(more.error());
    if (!*more) return out;
    out.push_back(BookIdentifier{st->column_int(0), st->column_text(1), st->column_text(2)});
  }
}

std::optional<ReadingSend> reading_send_plan(const ReadingState& lib, const std::optional<OutsideReading>& service,
                                             const std::optional<std::string>& service_id, base::SystemTime now) {
  if (lib.status == rs::unread || lib.status == rs::set_aside) return std::nullopt;
  const bool lib_finished = lib.status == rs::finished;
  const std::optional<double> progress = lib_finished ? std::optional<double>(1.0) : clamp01(lib.progress);
  if (!lib_finished && progress && *progress < kStep) return std::nullopt;
  const std::string cutoff = store::format_utc_timestamp(now + std::chrono::seconds(86'400));
  ReadingSend plan{lib.status, progress, counted(lib.read_at, cutoff),
                   lib_finished ? counted(lib.finished_at, cutoff) : std::nullopt};
  const bool same =
      service_id && lib.origin.kind == records::ReadingOriginKind::service && lib.origin.id == *service_id;
  if (!service || service->status == rs::unread) return same ? std::nullopt : std::optional<ReadingSend>(plan);
  const bool service_finished = service->status == rs::finished;
  const std::optional<double> theirs = service_finished ? std::optional<double>(1.0) : clamp01(service->progress);
  const double d = progress && theirs ? *progress - *theirs : 0.0;
  if (same && lib_finished && service_finished) return std::nullopt;
  if (same && !lib_finished && !service_finished && std::fabs(d) < kStep) return std::nullopt;
  if (!plan.read_at) return std::nullopt;
  const auto their_read = counted(service->read_at, cutoff);
  const bool ours_later = !their_read || *plan.read_at > *their_read;
  if (lib_finished && !service_finished) return ours_later ? std::optional<ReadingSend>(plan) : std::nullopt;
  if (!lib_finished && service_finished) return std::nullopt;
  return ours_later && d >= kStep ? std::optional<ReadingSend>(plan) : std::nullopt;
}

}  // namespace tarno::reading
