#include "reading/merge.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>

#include "store/time_text.h"

namespace tarno::reading {
namespace {

namespace rs = records::reading_status;
constexpr double kLowProgress = 0.01;

std::optional<double> clamp01(std::optional<double> v) {
  if (!v || !std::isfinite(*v)) return std::nullopt;
  return std::clamp(*v, 0.0, 1.0);
}

int rank(ReadingStatus s) {
  if (s == rs::finished) return 2;
  return s == rs::unread ? 0 : 1;
}

// Present only in the stored form and not beyond the cut-off.
std::optional<std::string> bounded(const std::optional<std::string>& t, const std::string& cutoff) {
  if (!t || !store::is_utc_timestamp(*t) || *t > cutoff) return std::nullopt;
  return t;
}

std::optional<std::string> greater(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  if (a && b) return std::max(*a, *b);
  return a ? a : b;
}

// The library's stored progress when it says anything (not unread), clamped.
std::optional<double> stored_progress(const std::optional<ReadingState>& lib) {
  if (!lib || lib->status == rs::unread) return std::nullopt;
  return clamp01(lib->progress);
}

struct Inputs {
  const std::optional<ReadingState>& lib;
  const OutsideReading& record;
  const ReadingOrigin& origin;
  std::optional<double> progress;  // the record's
  std::optional<std::string> a, b, c;
  std::optional<std::string> started;
};

ReadingState apply(const Inputs& in) {
  const bool lib_finished = in.lib && in.lib->status == rs::finished;
  const bool rec_finished = in.record.status == rs::finished;
  ReadingState s;
  s.status = in.record.status;
  s.progress = in.progress ? in.progress : stored_progress(in.lib);
  s.origin = in.origin;
  s.last_opened_at = greater(in.a, in.lib ? in.lib->last_opened_at : std::nullopt);
  s.read_at = in.a;
  s.started_at = lib_finished && !rec_finished ? in.b : in.started;
  if (rec_finished) s.finished_at = lib_finished ? in.lib->finished_at : (in.c ? in.c : in.a);
  return s;
}

ReadingState keep_times(const Inputs& in) {
  const bool lib_unread = !in.lib || in.lib->status == rs::unread;
  ReadingState s;
  s.status = in.record.status;
  s.progress = lib_unread ? in.progress : (in.lib ? clamp01(in.lib->progress) : std::nullopt);
  if (in.lib) {
    s.origin = in.lib->origin;
    s.last_opened_at = in.lib->last_opened_at;
    s.read_at = in.lib->read_at;
  }
  s.started_at = in.started;
  if (in.record.status == rs::finished) s.finished_at = in.c ? in.c : in.a;
  return s;
}

ReadingChange backfill_or(const Inputs& in, ReadingChangeKind reason) {
  if (in.lib && !in.lib->started_at && in.b && started_at_backfill_allowed(in.lib, *in.b)) {
    ReadingState s = *in.lib;
    s.started_at = in.b;
    return {ReadingChangeKind::forward, s};
  }
  return {reason, std::nullopt};
}

ReadingChange by_difference(const Inputs& in, double d) {
  if (d >= kLowProgress) return {ReadingChangeKind::forward, apply(in)};
  if (d <= -kLowProgress) return {ReadingChangeKind::back, apply(in)};
  return backfill_or(in, ReadingChangeKind::same);
}

long long millionths(std::optional<double> p) {
  auto c = clamp01(p);
  return c ? static_cast<long long>(*c * 1'000'000.0) : 0;
}

// True when `x` beats `chosen` for the same book.
bool beats(const OutsideReading& x, const OutsideReading& chosen) {
  const std::string xa = x.read_at.value_or(""), ca = chosen.read_at.value_or("");
  if (xa != ca) return xa > ca;
  if (rank(x.status) != rank(chosen.status)) return rank(x.status) > rank(chosen.status);
  return millionths(x.progress) > millionths(chosen.progress);
}

}  // namespace

bool started_at_backfill_allowed(const std::optional<ReadingState>& lib, const std::string& started_at) {
  if (!lib || lib->status == rs::unread) return false;
  if (lib->status != rs::finished) return true;
  return !lib->finished_at || started_at <= *lib->finished_at;
}

ReadingChange reading_state_update(const std::optional<ReadingState>& lib, const OutsideReading& record,
                                   const ReadingOrigin& origin, base::SystemTime now) {
  if (record.status == rs::unread) return {};
  const bool rec_finished = record.status == rs::finished;
  const std::optional<double> progress = rec_finished ? std::optional<double>(1.0) : clamp01(record.progress);
  if (record.status == rs::reading && progress && *progress < kLowProgress) return {};
  const std::string cutoff = store::format_utc_timestamp(now + std::chrono::seconds(86'400));
  Inputs in{lib,
            record,
            origin,
            progress,
            bounded(record.read_at, cutoff),
            bounded(record.started_at, cutoff),
            bounded(record.finished_at, cutoff),
            std::nullopt};
  const ReadingStatus lib_status = lib ? lib->status : rs::unread;
  std::optional<double> lib_progress = lib_status == rs::finished ? std::optional<double>(1.0) : stored_progress(lib);
  in.started = lib && lib->started_at ? lib->started_at : in.b;
  const bool newer = !lib || !lib->read_at || (in.a && *in.a > *lib->read_at);
  const double d = !progress ? 0.0 : (lib_progress ? *progress - *lib_progress : *progress);

  if (lib_status == rs::unread)
    return newer ? ReadingChange{ReadingChangeKind::forward, apply(in)}
                 : ReadingChange{ReadingChangeKind::forward, keep_times(in)};
  if (lib_status == rs::finished) {
    if (!newer) return backfill_or(in, ReadingChangeKind::older);
    if (!rec_finished) return {ReadingChangeKind::back, apply(in)};
    return by_difference(in, d);
  }
  // The library is reading or set aside.
  if (!newer) {
    if (rec_finished) return {ReadingChangeKind::forward, keep_times(in)};
    return backfill_or(in, ReadingChangeKind::older);
  }
  if (rec_finished) return {ReadingChangeKind::forward, apply(in)};
  if (lib_status == rs::reading && record.status == rs::set_aside) return {ReadingChangeKind::back, apply(in)};
  if (lib_status == rs::set_aside && record.status == rs::reading)
    return {d <= -kLowProgress ? ReadingChangeKind::back : ReadingChangeKind::forward, apply(in)};
  return by_difference(in, d);
}

std::vector<OutsideReading> outside_readings_best_per_book(const std::vector<OutsideReading>& records) {
  std::vector<OutsideReading> out;
  std::map<std::int64_t, std::size_t> place;
  for (const OutsideReading& r : records) {
    auto [it, fresh] = place.try_emplace(r.book_id, out.size());
    if (fresh) {
      out.push_back(r);
    } else if (beats(r, out[it->second])) {
      out[it->second] = r;
    }
  }
  return out;
}

}  // namespace tarno::reading
