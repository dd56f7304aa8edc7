#include "reading/stats_figures.h"

#include <algorithm>
#include <array>
#include <limits>

#include <fmt/format.h>

#include "query/query.h"
#include "query/query_rows.h"
#include "query/query_sql.h"
#include "store/time_text.h"

namespace tarno::reading {
namespace {

constexpr std::uint32_t kMax = std::numeric_limits<std::uint32_t>::max();

std::uint8_t seconds_level(std::uint32_t seconds) {
  if (seconds == 0) return 0;
  if (seconds < 600) return 1;
  if (seconds < 1800) return 2;
  if (seconds < 3600) return 3;
  return 4;
}

std::uint8_t activity_level(std::uint32_t finished, std::uint32_t events) {
  const std::uint64_t score = std::uint64_t{finished} * 3 + events;
  if (score >= kMax) return 4;  // a saturated score is the top level
  if (score == 0) return 0;
  if (score == 1) return 1;
  if (score <= 4) return 2;
  if (score <= 9) return 3;
  return 4;
}

// Absent sorts below any present value ("with beats without").
bool later(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  if (a && b) return *a > *b;
  return a && !b;
}

std::optional<std::string> trimmed_or_none(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string_view t = query::trim_white_space(*text);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

Result<std::vector<PortraitEntry>> simple_entries(sql::Database& db, const std::string& sql, bool with_id) {
  auto st = query::prepare_query(db, sql);
  if (!st) return tl::unexpected(st.error());
  std::vector<PortraitEntry> out;
  for (;;) {
    auto more = query::step_row(db, *st);
    if (!more) return tl::unexpected(more.error());
    if (!*more) break;
    PortraitEntry e;
    const int first = with_id ? 1 : 0;
    auto name = query::column_string(*st, first);
    auto count = query::column_integer(*st, first + 1);
    if (!name) return tl::unexpected(name.error());
    if (!count) return tl::unexpected(count.error());
    if (with_id) {
      auto id = query::column_integer(*st, 0);
      if (!id) return tl::unexpected(id.error());
      e.id = *id;
    }
    e.key = e.label = *name;
    e.count = clamp_u32(*count);
    out.push_back(std::move(e));
  }
  return out;
}

struct DeviceGroup {
  std::string label, latest;
  std::uint32_t count = 0;
  bool named = false;
};

// `rows`: the reading states of live books of the kind (live_rows).
Result<std::vector<PortraitEntry>> device_entries(sql::Database& db, std::string_view rows) {
  auto st = query::prepare_query(
      db, fmt::format("SELECT rs.origin, rs.origin_id, rs.origin_name, MAX(COALESCE(rs.read_at, rs.updated_at, '')), "
                      "count(*) FROM {} AND rs.status <> 'unread' "
                      "GROUP BY rs.origin, rs.origin_id, rs.origin_name",
                      rows));
  if (!st) return tl::unexpected(st.error());
  std::map<std::string, DeviceGroup> groups;
  for (;;) {
    auto more = query::step_row(db, *st);
    if (!more) return tl::unexpected(more.error());
    if (!*more) break;
    auto origin = query::column_string(*st, 0);
    auto id = query::column_optional_string(*st, 1);
    auto name = query::column_optional_string(*st, 2);
    auto latest = query::column_string(*st, 3);
    auto count = query::column_integer(*st, 4);
    if (!origin || !id || !name || !latest || !count)
      return tl::unexpected(!origin   ? origin.error()
                            : !id     ? id.error()
                            : !name   ? name.error()
                            : !latest ? latest.error()
                                      : count.error());
    std::string key, label;
    bool named = true;
    if (*origin == "here") {
      key = label = "here";
    } else {
      auto clean_id = trimmed_or_none(*id);
      auto clean_name = trimmed_or_none(*name);
      label = clean_name ? *clean_name : clean_id ? *clean_id : *origin;
      named = clean_name.has_value();
      key = *origin + ":" + (clean_id ? *clean_id : label);
    }
    const std::uint32_t c = clamp_u32(*count);
    auto [it, fresh] = groups.try_emplace(key, DeviceGroup{label, *latest, c, named});
    if (fresh) continue;
    DeviceGroup& g = it->second;
    g.count = saturating_add(g.count, c);
    const bool takes =
        (named && !g.named) || (named == g.named && (*latest > g.latest || (*latest == g.latest && label > g.label)));
    if (takes) {
      g.label = label;
      g.latest = *latest;
      g.named = named;
    }
  }
  std::vector<PortraitEntry> out;
  for (auto& [key, g] : groups) out.push_back(PortraitEntry{key, g.label, g.count, std::nullopt});
  std::sort(out.begin(), out.end(), [](const PortraitEntry& a, const PortraitEntry& b) {
    if (a.count != b.count) return a.count > b.count;
    if (a.label != b.label) return a.label < b.label;
    return a.key < b.key;
  });
  return out;
}

}  // namespace

std::uint32_t saturating_add(std::uint32_t a, std::uint64_t b) {
  const std::uint64_t sum = std::uint64_t{a} + b;
  return sum > kMax ? kMax : static_cast<std::uint32_t>(sum);
}

std::uint32_t clamp_u32(std::int64_t value) {
  if (value < 0) return 0;
  return static_cast<std::uint64_t>(value) > kMax ? kMax : static_cast<std::uint32_t>(value);
}

std::vector<CalendarDay> calendar_days_build(const DayMap& days) {
  std::vector<CalendarDay> out;
  for (const auto& [day, c] : days) {
    const std::uint8_t level = std::max(seconds_level(c.seconds), activity_level(c.finished, c.events));
    if (level == 0) continue;
    out.push_back(CalendarDay{day, level, c.finished, c.seconds, c.events});
  }
  return out;
}

std::optional<std::uint8_t> favourite_weekday_pick(const std::vector<CalendarDay>& calendar) {
  std::array<std::uint64_t, 7> days{}, levels{};
  for (const CalendarDay& d : calendar) {
    auto number = store::iso_date_days(d.day);
    if (!number) continue;
    const auto weekday = static_cast<std::size_t>(((*number + 3) % 7 + 7) % 7);
    ++days[weekday];
    levels[weekday] += d.level;
  }
  std::optional<std::uint8_t> best;
  for (std::uint8_t w = 0; w < 7; ++w) {
    if (days[w] == 0) continue;
    if (!best || days[w] > days[*best] || (days[w] == days[*best] && levels[w] > levels[*best])) best = w;
  }
  return best;
}

std::optional<std::uint8_t> peak_month_pick(const std::vector<FinishedBook>& finished,
                                            const std::vector<CalendarDay>& calendar) {
  std::array<std::uint64_t, 13> books{}, days{};
  for (const CalendarDay& d : calendar)
    if (auto m = stats_month_of(d.day)) ++days[*m];
  for (const FinishedBook& f : finished)
    if (f.finish_day)
      if (auto m = stats_month_of(*f.finish_day)) ++books[*m];
  std::optional<std::uint8_t> best;
  for (std::uint8_t m = 1; m <= 12; ++m) {
    if (books[m] == 0 && days[m] == 0) continue;
    if (!best || books[m] > books[*best] || (books[m] == books[*best] && days[m] > days[*best])) best = m;
  }
  return best;
}

std::optional<std::string> top_narrator_pick(const CounterMap& narrators) {
  const std::pair<const std::string, PairCounters>* best = nullptr;
  // The map walks names in ascending order, so a strict win keeps the smaller name on ties.
  for (const auto& entry : narrators) {
    if (!best || entry.second.first > best->second.first ||
        (entry.second.first == best->second.first && entry.second.second > best->second.second))
      best = &entry;
  }
  if (!best) return std::nullopt;
  return best->first;
}

std::vector<std::string> device_ranking(const CounterMap& devices) {
  std::vector<std::pair<std::string, PairCounters>> list(devices.begin(), devices.end());
  std::sort(list.begin(), list.end(), [](const auto& a, const auto& b) {
    if (a.second.first != b.second.first) return a.second.first > b.second.first;
    if (a.second.second != b.second.second) return a.second.second > b.second.second;
    return a.first < b.first;
  });
  std::vector<std::string> out;
  for (auto& [name, counters] : list) out.push_back(name);
  return out;
}

// The counts walk the linked rows in their own order and fetch each row's
// book by its key (CROSS JOIN keeps that order): walking the books through
// one of their indexes instead fetched the linked rows all over the file.
namespace {

// `table` `alias` followed by the condition that keeps rows of live books of
// the kind: the filter's function, or the row's book fetched by its key.
std::string live_rows(std::string_view table, std::string_view alias, std::string_view kind_condition,
                      bool live_filter) {
  if (live_filter) return fmt::format("{0} {1} WHERE tb_live_book({1}.book_id)", table, alias);
  return fmt::format("{0} {1} CROSS JOIN books b ON b.id = {1}.book_id WHERE b.trashed_at IS NULL{2}", table, alias,
                     kind_condition);
}

}  // namespace

Result<Portrait> portrait_build(sql::Database& db, bool has_origin, std::string_view kind_condition,
                                const std::map<std::string, std::uint32_t>& statuses, bool live_filter,
                                const std::vector<PortraitEntry>* formats) {
  Portrait p;
  auto tags = simple_entries(
      db,
      // A book holds a tag once (the link's key), so counting links counts books.
      fmt::format("SELECT t.id, t.name, n.c FROM (SELECT bt.tag_id, count(*) AS c FROM {} GROUP BY bt.tag_id) n "
                  "JOIN tags t ON t.id = n.tag_id ORDER BY n.c DESC, t.name_key ASC LIMIT 24",
                  live_rows("book_tags", "bt", kind_condition, live_filter)),
      true);
  if (!tags) return tl::unexpected(tags.error());
  p.byTag = std::move(*tags);
  if (formats) {
    p.byFormat = *formats;
  } else {
    auto counted = simple_entries(
        db,
        fmt::format(
            "SELECT f.format, count(DISTINCT f.book_id) AS c FROM {} GROUP BY f.format ORDER BY c DESC, f.format ASC",
            live_rows("files", "f", kind_condition, live_filter)),
        false);
    if (!counted) return tl::unexpected(counted.error());
    p.byFormat = std::move(*counted);
  }
  auto languages = simple_entries(
      db,
      fmt::format(
          "SELECT bl.code, count(DISTINCT bl.book_id) AS c FROM {} GROUP BY bl.code ORDER BY c DESC, bl.code ASC",
          live_rows("book_languages", "bl", kind_condition, live_filter)),
      false);
  if (!languages) return tl::unexpected(languages.error());
  p.byLanguage = std::move(*languages);
  auto count_of = [&](const char* word) {
    auto it = statuses.find(word);
    return it == statuses.end() ? 0u : it->second;
  };
  for (const char* word : {"finished", "reading", "set_aside", "unread"})
    if (count_of(word) > 0) p.byStatus.push_back(PortraitEntry{word, word, count_of(word), std::nullopt});
  if (!has_origin) {
    std::uint32_t read =
        saturating_add(saturating_add(count_of("finished"), count_of("reading")), count_of("set_aside"));
    if (read > 0) p.byDevice.push_back(PortraitEntry{"here", "here", read, std::nullopt});
  } else {
    auto devices = device_entries(db, live_rows("reading_state", "rs", kind_condition, live_filter));
    if (!devices) return tl::unexpected(devices.error());
    p.byDevice = std::move(*devices);
  }
  return p;
}

std::optional<std::int32_t> published_year(std::string_view published) {
  std::string_view t = query::trim_white_space(published);
  if (t.size() < 4) return std::nullopt;
  for (std::size_t i = 0; i < 4; ++i)
    if (t[i] < '0' || t[i] > '9') return std::nullopt;
  // The fifth byte must start a character, not continue one.
  if (t.size() > 4 && (static_cast<unsigned char>(t[4]) & 0xC0) == 0x80) return std::nullopt;
  const int year = (t[0] - '0') * 1000 + (t[1] - '0') * 100 + (t[2] - '0') * 10 + (t[3] - '0');
  if (year < 1000 || year > 2100) return std::nullopt;
  return year;
}

BookHighlight book_highlight_of(const FinishedBook& book) {
  BookHighlight h;
  h.id = book.id;
  h.title = book.title;
  h.authors = book.authors;
  h.cover = book.cover;
  h.coverCrop = book.coverCrop;
  h.pages = book.pages;
  h.daysRead = book.daysRead;
  if (book.published) h.publishedYear = published_year(*book.published);
  h.finishedAt = book.finishedAt;
  return h;
}

namespace {

std::optional<TopAuthor> top_author_pick(const std::vector<FinishedBook>& finished, const AuthorsMap& authors) {
  if (finished.empty() || authors.empty()) return std::nullopt;
  std::map<std::int64_t, TopAuthor> tally;
  for (const FinishedBook& f : finished) {
    auto it = authors.find(f.id);
    if (it == authors.end()) continue;
    for (const auto& [author_id, name] : it->second) {
      auto [entry, fresh] = tally.try_emplace(author_id, TopAuthor{author_id, name, 0, 0});
      entry->second.booksCount = saturating_add(entry->second.booksCount, 1);
      entry->second.pages = saturating_add(entry->second.pages, f.pages);
    }
  }
  const TopAuthor* best = nullptr;
  for (const auto& [id, a] : tally) {
    if (!best || a.booksCount > best->booksCount || (a.booksCount == best->booksCount && a.pages > best->pages) ||
        (a.booksCount == best->booksCount && a.pages == best->pages && a.name < best->name))
      best = &a;
  }
  if (!best) return std::nullopt;
  return *best;
}

}  // namespace

Unwrapped unwrapped_build(const std::vector<FinishedBook>& finished, const AuthorsMap& authors,
                          const UnwrappedInputs& inputs) {
  Unwrapped u;
  const FinishedBook* thickest = nullptr;
  const FinishedBook* fastest = nullptr;
  const FinishedBook* oldest = nullptr;
  const FinishedBook* newest = nullptr;
  std::optional<std::int32_t> oldest_year, newest_year;
  for (const FinishedBook& f : finished) {
    if (f.pages > 0) {
      if (!thickest || f.pages > thickest->pages ||
          (f.pages == thickest->pages && (later(f.finishedAt, thickest->finishedAt) ||
                                          (f.finishedAt == thickest->finishedAt && f.id > thickest->id))))
        thickest = &f;
    }
    if (f.daysRead) {
      // Earlier entries win a complete tie, so only a strict improvement replaces.
      if (!fastest || *f.daysRead < *fastest->daysRead ||
          (*f.daysRead == *fastest->daysRead &&
           (f.pages > fastest->pages || (f.pages == fastest->pages && later(f.finishedAt, fastest->finishedAt)))))
        fastest = &f;
    }
    if (!f.published) continue;
    auto year = published_year(*f.published);
    if (!year) continue;
    if (!oldest || *year < *oldest_year || (*year == *oldest_year && later(f.finishedAt, oldest->finishedAt))) {
      oldest = &f;
      oldest_year = year;
    }
    // Later entries win a complete tie.
    if (!newest || *year > *newest_year || (*year == *newest_year && !later(newest->finishedAt, f.finishedAt))) {
      newest = &f;
      newest_year = year;
    }
  }
  if (thickest) u.thickest = book_highlight_of(*thickest);
  if (fastest) u.fastest = book_highlight_of(*fastest);
  u.topAuthor = top_author_pick(finished, authors);
  if (oldest) u.oldestPublished = book_highlight_of(*oldest);
  if (newest) u.newestPublished = book_highlight_of(*newest);
  u.syncCount = inputs.sync_count;
  u.sentBooks = inputs.sent_books;
  u.syncDevices = inputs.devices;
  u.listenSeconds = inputs.listen_seconds;
  u.topNarrator = inputs.top_narrator;
  return u;
}

}  // namespace tarno::reading
