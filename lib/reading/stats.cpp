// The statistics build. It runs a fixed, bounded series of statements on the
// caller's snapshot:
//   probes -> statuses -> pages -> on desk -> finished -> spines -> activity
//   -> highlights -> samples -> device events -> authors -> figures
// Grouping and counting happen in SQL; nothing is queried per book. The
// live books of the kind are read once into the tb_live_book filter: the
// counts over linked rows test it instead of fetching each row's book, and
// the lists walk the reading states by status and fetch only their books.
#include "reading/stats.h"

#include <algorithm>
#include <cmath>
#include <set>

#include <fmt/format.h>

#include "query/query.h"
#include "query/query_rows.h"
#include "query/query_sql.h"
#include "reading/live_books.h"
#include "reading/stats_figures.h"
#include "store/library_settings.h"
#include "store/time_text.h"

namespace tarno::reading {
namespace {

constexpr const char* kColors[] = {"amber", "sage", "slate", "rose"};
constexpr std::int64_t kU32Max = 4294967295;
constexpr std::string_view kCoverCrop =
    "(b.cover IS NULL OR b.cover_fit IS 'crop' OR NOT EXISTS (SELECT 1 FROM provenance p WHERE p.book_id = b.id AND "
    "p.field = 'cover'))";

// Days from the start day to the finish day, both counted; none when a day
// is unknown or the finish comes first.
std::optional<long long> days_between(const std::optional<std::string>& started_at,
                                      const std::optional<std::string>& finish_day) {
  if (!started_at || !finish_day) return std::nullopt;
  const std::optional<std::string> start = stats_day_key(*started_at);
  if (!start) return std::nullopt;
  const std::optional<long long> first = store::iso_date_days(*start);
  const std::optional<long long> last = store::iso_date_days(*finish_day);
  if (!first || !last || *last < *first) return std::nullopt;
  return *last - *first + 1;
}

struct Features {
  bool origin = false, started_at = false, page_count = false, kind = false;
  bool activity = false, device_events = false, annotations = false;
};

Result<Features> probe(sql::Database& db) {
  Features f;
  struct Probe {
    bool* flag;
    const char* table;
    const char* column;  // null: a table probe
  };
  const Probe probes[] = {
      {&f.origin, "reading_state", "origin"},     {&f.started_at, "reading_state", "started_at"},
      {&f.page_count, "files", "page_count"},     {&f.kind, "books", "kind"},
      {&f.activity, "reading_activity", nullptr}, {&f.device_events, "device_events", nullptr},
      {&f.annotations, "annotations", nullptr},
  };
  for (const Probe& p : probes) {
    auto found = p.column ? store::column_exists(db, p.table, p.column) : store::table_exists(db, p.table);
    if (!found) return tl::unexpected(found.error());
    *p.flag = *found;
  }
  return f;
}

// The build reads about 80 MiB of a library of 100,000 books (files, books,
// activity); the default cache of a connection holds a fifth of that, so
// every build read most pages from the file again. The larger cache stays
// on the connection: the page is asked again for another year or kind, and
// SQLite keeps the pages across transactions while the database is
// unchanged. A cache already as large, or a failure to read or set the
// size, leaves it as it is: the figures do not depend on it.
constexpr std::int64_t kStatsCacheKib = 128 * 1024;

void stats_cache_raise(sql::Database& db) {
  auto st = db.prepare("PRAGMA cache_size");
  if (!st || !st->step().value_or(false)) return;
  const std::int64_t size = st->column_int(0);
  if (size < 0 && -size >= kStatsCacheKib) return;
  (void)db.exec(fmt::format("PRAGMA cache_size = {}", -kStatsCacheKib));
}

ReadingStats empty_stats() {
  ReadingStats s;
  for (const char* c : kColors) s.highlights.byColor.push_back(ColorCount{c, 0});
  return s;
}

// A text column as a view valid until the next step; any other type fails
// as query::column_string does.
Result<std::string_view> text_in_place(const sql::Statement& st, int column) {
  if (sqlite3_column_type(st.get(), column) != SQLITE_TEXT) {
    auto typed = query::column_string(st, column);  // makes the same error
    if (!typed) return tl::unexpected(typed.error());
  }
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(st.get(), column));
  return std::string_view(text ? text : "", static_cast<std::size_t>(sqlite3_column_bytes(st.get(), column)));
}

// Steps through every row of `st`, calling `row()` for each; stops at its first error.
template <class F>
Result<void> each_row(sql::Database& db, sql::Statement& st, F row) {
  for (;;) {
    auto more = query::step_row(db, st);
    if (!more) return tl::unexpected(more.error());
    if (!*more) return {};
    if (auto r = row(); !r) return r;
  }
}

// Declares `name` as a reference to the value of `expr`, or returns its error.
// `name` is declared, not used as a value: it takes no parentheses.
#define TB_TRY_LET(name, expr)                                          \
  auto name##_result = (expr); /* NOLINT(bugprone-macro-parentheses) */ \
  if (!name##_result) return tl::unexpected(name##_result.error());     \
  auto& name = *name##_result /* NOLINT(bugprone-macro-parentheses) */

#define TB_TRY_ASSIGN(target, expr)                         \
  do {                                                      \
    auto tb_value = (expr);                                 \
    if (!tb_value) return tl::unexpected(tb_value.error()); \
    (target) = std::move(*tb_value);                        \
  } while (false)

class Builder {
 public:
  Builder(sql::Database& db, std::optional<std::int32_t> year, book::BookKind kind)
      : db_(db), year_(year), kind_(kind) {}

  Result<ReadingStats> run() {
    TB_TRY_ASSIGN(f_, probe(db_));
    if (f_.kind) {
      kind_condition_ = kind_ == book::BookKind::comic ? " AND b.kind = 'comic'" : " AND b.kind = 'book'";
    } else if (kind_ == book::BookKind::comic) {
      return empty_stats();  // before comics existed every book was a book
    }
    stats_cache_raise(db_);
    if (auto today = stats_day_key(store::now_timestamp())) this_year_ = stats_year_of(*today);
    auto live = LiveBookFilter::install(db_, kind_condition_);
    if (!live) return tl::unexpected(live.error());
    if (auto r = statuses(live->count()); !r) return tl::unexpected(r.error());
    TB_TRY_ASSIGN(pages_, book_pages_read(db_, f_.page_count, kind_condition_, true));
    s_.summary.shelfPages = pages_.shelf_pages;
    if (s_.summary.totalBooks != 0 && this_year_) years_.insert(*this_year_);
    for (auto step : {&Builder::on_desk, &Builder::finished, &Builder::spines, &Builder::activity,
                      &Builder::highlight_counts, &Builder::samples, &Builder::device_events}) {
      if (auto r = (this->*step)(); !r) return tl::unexpected(r.error());
    }
    if (auto r = complete(); !r) return tl::unexpected(r.error());
    return figures();
  }

 private:
  // Books without a reading state, or with an "unread" one, are unread:
  // whatever the live books do not show with another status.
  Result<void> statuses(std::int64_t live_books) {
    TB_TRY_LET(st, query::prepare_query(db_,
                                        "SELECT rs.status, count(*) FROM reading_state rs "
                                        "WHERE rs.status <> 'unread' AND tb_live_book(rs.book_id) "
                                        "GROUP BY rs.status"));
    std::int64_t unread = live_books;
    auto read = each_row(db_, st, [&]() -> Result<void> {
      auto status = query::column_string(st, 0);
      auto count = query::column_integer(st, 1);
      if (!status) return tl::unexpected(status.error());
      if (!count) return tl::unexpected(count.error());
      unread -= *count;
      count_status(*status, *count);
      return {};
    });
    if (!read) return read;
    if (unread > 0) count_status("unread", unread);
    return {};
  }

  void count_status(const std::string& status, std::int64_t count) {
    statuses_[status] = clamp_u32(count);
    s_.summary.totalBooks = saturating_add(s_.summary.totalBooks, clamp_u32(count));
    if (status == "reading") s_.summary.readingCount = clamp_u32(count);
  }

  Result<void> on_desk() {
    const std::string last_read = f_.origin ? "COALESCE(rs.read_at, rs.last_opened_at, rs.updated_at)"
                                            : "COALESCE(rs.last_opened_at, rs.updated_at)";
    TB_TRY_LET(st,
               query::prepare_query(
                   // The six are picked among the reading states before any book is fetched.
                   db_, fmt::format("SELECT b.id, b.title, b.cover, {0}, COALESCE(rs.progress, 0.0), {1}, {2} "
                                    "FROM (SELECT * FROM reading_state rs WHERE rs.status = 'reading' "
                                    "AND tb_live_book(rs.book_id) ORDER BY {2} DESC, rs.book_id DESC LIMIT 6) rs "
                                    "JOIN books b ON b.id = rs.book_id ORDER BY {2} DESC, b.id DESC",
                                    kCoverCrop, f_.origin ? "rs.origin, rs.origin_name" : "'here', NULL", last_read)));
    return each_row(db_, st, [&]() -> Result<void> {
      DeskBook d;
      TB_TRY_ASSIGN(d.id, query::column_integer(st, 0));
      TB_TRY_ASSIGN(d.title, query::column_string(st, 1));
      TB_TRY_ASSIGN(d.cover, query::column_optional_string(st, 2));
      TB_TRY_LET(crop, query::column_integer(st, 3));
      d.coverCrop = crop != 0;
      TB_TRY_LET(progress, query::column_optional_number(st, 4));
      d.progress = progress && std::isfinite(*progress) ? std::clamp(*progress, 0.0, 1.0) : 0.0;
      TB_TRY_ASSIGN(d.origin, query::column_string(st, 5));
      TB_TRY_LET(name, query::column_optional_string(st, 6));
      if (d.origin != "here") d.originName = name;
      TB_TRY_ASSIGN(d.lastReadAt, query::column_optional_string(st, 7));
      s_.onDesk.push_back(std::move(d));
      return {};
    });
  }

  Result<void> finished() {
    TB_TRY_LET(st, query::prepare_query(
                       db_, fmt::format("SELECT b.id, b.title, b.cover, {}, {}, {}, b.published "
                                        "FROM reading_state rs CROSS JOIN books b ON b.id = rs.book_id "
                                        "WHERE b.trashed_at IS NULL{} AND rs.status = 'finished' ORDER BY {}",
                                        kCoverCrop, f_.started_at ? "rs.started_at" : "NULL",
                                        f_.origin ? "rs.finished_at, rs.origin, rs.origin_name" : "NULL, 'here', NULL",
                                        kind_condition_,
                                        f_.origin ? "COALESCE(rs.finished_at, '') DESC, b.id DESC" : "b.id DESC")));
    return each_row(db_, st, [&]() -> Result<void> {
      FinishedBook b;
      TB_TRY_ASSIGN(b.finishedAt, query::column_optional_string(st, 5));
      if (b.finishedAt) b.finish_day = stats_day_key(*b.finishedAt);
      std::optional<std::int32_t> finish_year = b.finish_day ? stats_year_of(*b.finish_day) : std::nullopt;
      if (finish_year) years_.insert(*finish_year);
      if (year_ && finish_year != year_) return {};
      TB_TRY_ASSIGN(b.id, query::column_integer(st, 0));
      TB_TRY_ASSIGN(b.title, query::column_string(st, 1));
      TB_TRY_ASSIGN(b.cover, query::column_optional_string(st, 2));
      TB_TRY_LET(crop, query::column_integer(st, 3));
      b.coverCrop = crop != 0;
      TB_TRY_ASSIGN(b.startedAt, query::column_optional_string(st, 4));
      TB_TRY_ASSIGN(b.origin, query::column_string(st, 6));
      TB_TRY_LET(name, query::column_optional_string(st, 7));
      if (b.origin != "here") b.originName = name;
      TB_TRY_ASSIGN(b.published, query::column_optional_string(st, 8));
      s_.finished.push_back(std::move(b));
      return {};
    });
  }

  Result<void> spines() {
    TB_TRY_LET(st, query::prepare_query(
                       db_, fmt::format("SELECT b.id, b.title, b.cover FROM books b WHERE b.trashed_at IS NULL{} "
                                        "ORDER BY b.added_at DESC, b.id DESC LIMIT 12",
                                        kind_condition_)));
    return each_row(db_, st, [&]() -> Result<void> {
      SpineBook b;
      TB_TRY_ASSIGN(b.id, query::column_integer(st, 0));
      TB_TRY_ASSIGN(b.title, query::column_string(st, 1));
      TB_TRY_ASSIGN(b.cover, query::column_optional_string(st, 2));
      s_.dayOneSpines.push_back(std::move(b));
      return {};
    });
  }

  Result<void> activity() {
    for (const FinishedBook& b : s_.finished)
      if (b.finish_day) days_[*b.finish_day].finished = saturating_add(days_[*b.finish_day].finished, 1);
    if (!f_.activity) return {};
    TB_TRY_LET(groups, activity_groups_read());
    if (!groups) return activity_rows();
    for (const ActivityGroup& g : *groups)
      if (activity_counts(g.day)) activity_add(g.day, g.kind, g.narrator, g.seconds, g.events);
    return {};
  }

  struct ActivityGroup {
    std::string day, kind;
    std::optional<std::string> narrator;
    std::uint64_t seconds = 0, events = 0;
  };

  // The activity rows summed in SQL per (day, kind, narrator): every figure
  // taken from them is a sum over rows of one such group, and a sum of
  // values inside 0..4294967295 saturated once equals the saturating walk
  // over the rows. None when a group holds a value outside that range or
  // not an integer (its sum would differ from the clamped walk, or the walk
  // would fail): the caller then walks the rows.
  Result<std::optional<std::vector<ActivityGroup>>> activity_groups_read() {
    TB_TRY_LET(st, query::prepare_query(db_,
                                        "SELECT ra.day, ra.kind, ra.narrator, sum(ra.seconds), sum(ra.events), "
                                        "min(ra.seconds), max(ra.seconds), min(ra.events), max(ra.events) "
                                        "FROM reading_activity ra WHERE tb_live_book(ra.book_id) "
                                        "GROUP BY ra.day, ra.kind, ra.narrator"));
    std::vector<ActivityGroup> groups;
    bool plain = true;
    auto read = each_row(db_, st, [&]() -> Result<void> {
      if (!plain) return {};
      const auto type = [&](int column) { return sqlite3_column_type(st.get(), column); };
      for (int column = 3; column <= 8; ++column)
        if (type(column) != SQLITE_INTEGER) plain = false;
      // Texts of another type fail the walk only in rows it keeps.
      if (type(0) != SQLITE_TEXT || type(1) != SQLITE_TEXT || (type(2) != SQLITE_TEXT && type(2) != SQLITE_NULL))
        plain = false;
      if (!plain) return {};
      const auto value = [&](int column) { return sqlite3_column_int64(st.get(), column); };
      if (value(5) < 0 || value(7) < 0 || value(6) > kU32Max || value(8) > kU32Max) {
        plain = false;
        return {};
      }
      ActivityGroup g;
      TB_TRY_ASSIGN(g.day, query::column_string(st, 0));
      TB_TRY_ASSIGN(g.kind, query::column_string(st, 1));
      TB_TRY_ASSIGN(g.narrator, query::column_optional_string(st, 2));
      g.seconds = static_cast<std::uint64_t>(value(3));
      g.events = static_cast<std::uint64_t>(value(4));
      groups.push_back(std::move(g));
      return {};
    });
    if (!read) return tl::unexpected(read.error());
    if (!plain) return std::optional<std::vector<ActivityGroup>>();
    return std::optional<std::vector<ActivityGroup>>(std::move(groups));
  }

  // The walk over every activity row, for data the grouped read cannot sum.
  Result<void> activity_rows() {
    TB_TRY_LET(st, query::prepare_query(db_,
                                        "SELECT ra.day, ra.kind, ra.seconds, ra.events, ra.narrator "
                                        "FROM reading_activity ra WHERE tb_live_book(ra.book_id)"));
    return each_row(db_, st, [&]() -> Result<void> {
      TB_TRY_LET(day, text_in_place(st, 0));
      if (!activity_counts(day)) return {};
      TB_TRY_LET(kind, text_in_place(st, 1));
      TB_TRY_LET(seconds_raw, query::column_integer(st, 2));
      TB_TRY_LET(events_raw, query::column_integer(st, 3));
      TB_TRY_LET(narrator, query::column_optional_string(st, 4));
      activity_add(day, kind, narrator, clamp_u32(seconds_raw), clamp_u32(events_raw));
      return {};
    });
  }

  // Whether activity of `day` counts for the period; a valid year joins the years.
  bool activity_counts(std::string_view day) {
    auto year = stats_year_of(day);
    if (!year) return false;
    years_.insert(*year);
    return !year_ || *year == *year_;
  }

  // Adds activity of a day that counts (activity_counts).
  void activity_add(std::string_view day, std::string_view kind, const std::optional<std::string>& narrator,
                    std::uint64_t seconds, std::uint64_t events) {
    auto found = days_.find(day);
    if (found == days_.end()) found = days_.emplace(std::string(day), DayCounters{}).first;
    DayCounters& c = found->second;
    c.seconds = saturating_add(c.seconds, seconds);
    c.events = saturating_add(c.events, events);
    if (kind != "listen") return;
    s_.summary.listenSeconds = saturating_add(s_.summary.listenSeconds, seconds);
    if (!narrator) return;
    std::string name(query::trim_white_space(*narrator));
    if (name.empty()) return;
    PairCounters& n = narrators_[name];
    n.first = saturating_add(n.first, seconds);
    n.second = saturating_add(n.second, events);
  }

  void count_color(const std::string& color, std::uint32_t count) {
    colors_[color] = saturating_add(colors_[color], count);
    s_.highlights.total = saturating_add(s_.highlights.total, count);
  }

  Result<void> highlight_counts() {
    if (!f_.annotations) return {};
    const std::string from = "FROM annotations a WHERE tb_live_book(a.book_id)";
    if (year_) {
      TB_TRY_LET(st, query::prepare_query(db_, fmt::format("SELECT a.color, a.created_at, count(*) {} "
                                                           "GROUP BY a.color, a.created_at",
                                                           from)));
      return each_row(db_, st, [&]() -> Result<void> {
        TB_TRY_LET(color, query::column_string(st, 0));
        TB_TRY_LET(created, query::column_string(st, 1));
        TB_TRY_LET(count, query::column_integer(st, 2));
        auto day = stats_day_key(created);
        auto year = day ? stats_year_of(*day) : std::nullopt;
        if (!year) return {};
        years_.insert(*year);
        if (*year != *year_) return {};
        days_[*day].events = saturating_add(days_[*day].events, clamp_u32(count));
        count_color(color, clamp_u32(count));
        return {};
      });
    }
    TB_TRY_LET(by_color, query::prepare_query(db_, fmt::format("SELECT a.color, count(*) {} GROUP BY a.color", from)));
    auto colors = each_row(db_, by_color, [&]() -> Result<void> {
      TB_TRY_LET(color, query::column_string(by_color, 0));
      TB_TRY_LET(count, query::column_integer(by_color, 1));
      count_color(color, clamp_u32(count));
      return {};
    });
    if (!colors) return colors;
    TB_TRY_LET(by_day,
               query::prepare_query(db_, fmt::format("SELECT a.created_at, count(*) {} GROUP BY a.created_at", from)));
    return each_row(db_, by_day, [&]() -> Result<void> {
      TB_TRY_LET(created, query::column_string(by_day, 0));
      TB_TRY_LET(count, query::column_integer(by_day, 1));
      auto day = stats_day_key(created);
      if (!day) return {};
      if (auto year = stats_year_of(*day)) years_.insert(*year);
      days_[*day].events = saturating_add(days_[*day].events, clamp_u32(count));
      return {};
    });
  }

  Result<void> samples() {
    if (!f_.annotations) return {};
    std::string sql = fmt::format(
        "SELECT a.text_excerpt, a.book_id, b.title, a.source, a.created_at FROM annotations a "
        "CROSS JOIN books b ON b.id = a.book_id WHERE b.trashed_at IS NULL{} AND a.color = ?1 "
        "AND trim(a.text_excerpt) <> ''{} "
        "ORDER BY a.created_at DESC, a.id DESC",
        kind_condition_, year_ ? " AND a.created_at >= ?2 AND a.created_at < ?3" : "");
    for (const char* color : kColors) {
      auto it = colors_.find(color);
      if (it == colors_.end() || it->second == 0) continue;
      TB_TRY_LET(st, query::prepare_query(db_, sql));
      st.bind(1, std::string_view(color));
      if (year_) {
        auto [from, to] = stats_year_window(*year_);
        st.bind(2, from).bind(3, to);
      }
      std::optional<HighlightSample> found;
      auto walked = each_row(db_, st, [&]() -> Result<void> {
        if (found) return {};
        TB_TRY_LET(created, query::column_string(st, 4));
        if (year_) {
          auto day = stats_day_key(created);
          auto year = day ? stats_year_of(*day) : std::nullopt;
          if (year != year_) return {};
        }
        TB_TRY_LET(excerpt, query::column_string(st, 0));
        std::string text(query::trim_white_space(excerpt));
        if (text.empty()) return {};
        HighlightSample sample{color, std::move(text), 0, {}, {}, {}, created};
        TB_TRY_ASSIGN(sample.bookId, query::column_integer(st, 1));
        TB_TRY_ASSIGN(sample.bookTitle, query::column_string(st, 2));
        TB_TRY_ASSIGN(sample.source, query::column_string(st, 3));
        found = std::move(sample);
        return {};
      });
      st.reset();
      if (!walked) return walked;
      if (found) s_.highlights.samples.push_back(std::move(*found));
    }
    return {};
  }

  Result<void> device_events() {
    if (!f_.device_events || kind_ != book::BookKind::book) return {};
    TB_TRY_LET(st, query::prepare_query(db_, "SELECT at, kind, device_name, books_count FROM device_events"));
    return each_row(db_, st, [&]() -> Result<void> {
      TB_TRY_LET(at, query::column_string(st, 0));
      auto day = stats_day_key(at);
      auto year = day ? stats_year_of(*day) : std::nullopt;
      if (year) years_.insert(*year);
      if (year_ && year != year_) return {};
      TB_TRY_LET(kind, query::column_string(st, 1));
      TB_TRY_LET(name, query::column_string(st, 2));
      TB_TRY_LET(count_raw, query::column_integer(st, 3));
      const std::uint32_t books = clamp_u32(count_raw);
      if (kind == "sync") s_.summary.syncCount = saturating_add(s_.summary.syncCount, 1);
      if (kind == "send") s_.summary.sentBooks = saturating_add(s_.summary.sentBooks, books);
      std::string device(query::trim_white_space(name));
      if (device.empty()) return {};
      PairCounters& d = devices_[device];
      d.first = saturating_add(d.first, 1);
      d.second = saturating_add(d.second, books);
      return {};
    });
  }

  template <class Book>
  void fill(Book& b) {
    auto a = authors_.find(b.id);
    if (a != authors_.end())
      for (const auto& [id, name] : a->second) b.authors.push_back(name);
    auto p = pages_.books.find(b.id);
    if (p == pages_.books.end()) return;
    b.pages = p->second.pages;
    if (!b.cover) b.cover = p->second.sha256;
  }

  Result<void> complete() {
    if (devices_.empty()) {
      for (const FinishedBook& b : s_.finished)
        if (b.originName) devices_[*b.originName].first = saturating_add(devices_[*b.originName].first, 1);
      for (const DeskBook& b : s_.onDesk)
        if (b.originName) devices_[*b.originName].first = saturating_add(devices_[*b.originName].first, 1);
    }
    std::vector<std::int64_t> ids;
    for (const auto& b : s_.onDesk) ids.push_back(b.id);
    for (const auto& b : s_.finished) ids.push_back(b.id);
    for (const auto& b : s_.dayOneSpines) ids.push_back(b.id);
    for (const auto& h : s_.highlights.samples) ids.push_back(h.bookId);
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    TB_TRY_ASSIGN(authors_, book_authors_of(db_, ids));
    for (auto& b : s_.onDesk) fill(b);
    for (auto& b : s_.finished) {
      fill(b);
      if (auto days = days_between(b.startedAt, b.finish_day)) b.daysRead = clamp_u32(*days);
      s_.summary.pagesRead = saturating_add(s_.summary.pagesRead, b.pages);
    }
    for (auto& b : s_.dayOneSpines) {
      fill(b);
      auto p = pages_.books.find(b.id);
      if (p != pages_.books.end()) b.format = p->second.format;
    }
    for (auto& h : s_.highlights.samples) {
      auto a = authors_.find(h.bookId);
      if (a != authors_.end())
        for (const auto& [id, name] : a->second) h.authors.push_back(name);
    }
    s_.summary.finishedCount = clamp_u32(static_cast<std::int64_t>(s_.finished.size()));
    return {};
  }

  Result<ReadingStats> figures() {
    s_.calendar = calendar_days_build(days_);
    s_.summary.readingDays = clamp_u32(static_cast<std::int64_t>(s_.calendar.size()));
    s_.summary.favoriteWeekday = favourite_weekday_pick(s_.calendar);
    s_.summary.peakMonth = peak_month_pick(s_.finished, s_.calendar);
    s_.summary.highlightsCount = s_.highlights.total;
    s_.summary.topNarrator = top_narrator_pick(narrators_);
    auto ranking = device_ranking(devices_);
    if (!ranking.empty()) s_.summary.topDevice = ranking.front();
    for (const char* c : kColors) {
      auto it = colors_.find(c);
      s_.highlights.byColor.push_back(ColorCount{c, it == colors_.end() ? 0u : it->second});
    }
    TB_TRY_ASSIGN(s_.portrait, portrait_build(db_, f_.origin, kind_condition_, statuses_, true, &pages_.formats));
    s_.unwrapped = unwrapped_build(s_.finished, authors_,
                                   UnwrappedInputs{s_.summary.syncCount, s_.summary.sentBooks, s_.summary.listenSeconds,
                                                   ranking, s_.summary.topNarrator});
    if (!years_.empty() && this_year_) years_.insert(*this_year_);
    s_.years.assign(years_.rbegin(), years_.rend());
    return std::move(s_);
  }

  sql::Database& db_;
  std::optional<std::int32_t> year_;
  book::BookKind kind_;
  Features f_;
  std::string kind_condition_;
  std::optional<std::int32_t> this_year_;
  ReadingStats s_;
  ShelfPages pages_;
  AuthorsMap authors_;
  std::set<std::int32_t> years_;
  std::map<std::string, std::uint32_t> statuses_, colors_;
  DayMap days_;
  CounterMap narrators_, devices_;
};

#undef TB_TRY_ASSIGN
#undef TB_TRY_LET

}  // namespace

std::optional<std::string> stats_day_key(std::string_view text) {
  if (store::is_utc_timestamp(text))
    if (auto day = store::local_day_of_timestamp(text)) return day;
  if (text.size() >= 10 && store::is_iso_date(text.substr(0, 10))) return std::string(text.substr(0, 10));
  return std::nullopt;
}

std::optional<std::int32_t> stats_year_of(std::string_view day) {
  if (!day.empty() && day.front() == '+') day.remove_prefix(1);
  if (day.size() < 4) return std::nullopt;
  std::int32_t year = 0;
  for (char c : day.substr(0, 4)) {
    if (c < '0' || c > '9') return std::nullopt;
    year = year * 10 + (c - '0');
  }
  if (year < 1970 || year > 9999) return std::nullopt;
  return year;
}

std::optional<std::uint8_t> stats_month_of(std::string_view day) {
  if (day.size() < 7 || day[5] < '0' || day[5] > '9' || day[6] < '0' || day[6] > '9') return std::nullopt;
  const int month = (day[5] - '0') * 10 + (day[6] - '0');
  if (month < 1 || month > 12) return std::nullopt;
  return static_cast<std::uint8_t>(month);
}

std::pair<std::string, std::string> stats_year_window(std::int32_t year) {
  return {fmt::format("{:04}-12-30T00:00:00.000Z", year - 1), fmt::format("{:04}-01-03T00:00:00.000Z", year + 1)};
}

Result<ReadingStats> reading_stats_build(sql::Database& db, std::optional<std::int32_t> year, book::BookKind kind) {
  return Builder(db, year, kind).run();
}

}  // namespace tarno::reading
