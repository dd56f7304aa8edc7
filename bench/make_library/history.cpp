#include "history.h"

#include <random>
#include <vector>

#include <fmt/format.h>

#include "store/calendar.h"

namespace tarno::bench {
namespace {

// The history ends the day the generated reading states were written.
const std::int64_t kLastDay = store::days_from_civil(2026, 12, 1);
constexpr std::int64_t kSpanDays = 3 * 365;

constexpr const char* kColours[] = {"amber", "sage", "slate", "rose"};
constexpr const char* kNarrators[] = {"Ada Reed", "Ben Hollis", "Cora Vance", "Dev Malik"};
struct Device {
  const char* key;
  const char* name;
};
constexpr Device kDevices[] = {{"kobo-1", "Kobo Libra"}, {"kindle-2", "Kindle Paperwhite"}, {"pb-3", "PocketBook Era"}};

std::string day_text(std::int64_t days) {
  const store::CivilDate d = store::civil_from_days(days);
  return fmt::format("{:04}-{:02}-{:02}", d.year, d.month, d.day);
}

std::string stamp(std::int64_t days, int hour, int minute) {
  return fmt::format("{}T{:02}:{:02}:00.000Z", day_text(days), hour, minute);
}

struct Statements {
  sql::Statement activity, state, position, note, event;
};

std::string run(sql::Statement& st, sql::Database& db) {
  auto r = st.run();
  st.reset();
  return r ? std::string() : fmt::format("{} ({})", r.error().message, sqlite3_errmsg(db.get()));
}

// One book's reading days, state, position and highlights.
std::string book_history(sql::Database& db, Statements& s, std::mt19937_64& rng, std::int64_t book, std::int64_t file) {
  const std::int64_t first = kLastDay - kSpanDays + static_cast<std::int64_t>(rng() % (kSpanDays - 60));
  const int sessions = 2 + static_cast<int>(rng() % 19);
  const bool listen = rng() % 10 == 0;
  std::int64_t day = first;
  for (int i = 0; i < sessions; ++i, day += 1 + static_cast<std::int64_t>(rng() % 3)) {
    s.activity.bind(1, day_text(day)).bind(2, book).bind(3, listen ? "listen" : "read");
    s.activity.bind(4, static_cast<std::int64_t>(300 + rng() % 5100))
        .bind(5, static_cast<std::int64_t>(1 + rng() % 30));
    if (listen)
      s.activity.bind(6, kNarrators[rng() % std::size(kNarrators)]);
    else
      s.activity.bind_null(6);
    s.activity.bind(7, stamp(day, 22, 0));
    if (auto e = run(s.activity, db); !e.empty()) return e;
  }
  const std::int64_t last = day;
  const std::uint64_t roll = rng() % 20;
  const char* status = roll < 13 ? "finished" : roll < 18 ? "reading" : "set_aside";
  const bool finished = roll < 13;
  const double progress = finished ? 1.0 : static_cast<double>(5 + rng() % 90) / 100.0;
  const Device* device = rng() % 5 == 0 ? &kDevices[rng() % std::size(kDevices)] : nullptr;
  s.state.bind(1, book).bind(2, status).bind(3, progress).bind(4, stamp(last, 21, 30));
  s.state.bind(5, finished ? std::optional<std::string>(stamp(last, 21, 45)) : std::nullopt);
  s.state.bind(6, device ? "device" : "here");
  s.state.bind(7, device ? std::optional<std::string>(device->key) : std::nullopt);
  s.state.bind(8, device ? std::optional<std::string>(device->name) : std::nullopt);
  s.state.bind(9, stamp(first, 19, 0));
  if (auto e = run(s.state, db); !e.empty()) return e;
  s.position.bind(1, file).bind(2, fmt::format("epubcfi(/6/{}!/4/2/1:0)", 2 + 2 * (rng() % 40)));
  s.position.bind(3, progress).bind(4, stamp(last, 21, 30));
  if (auto e = run(s.position, db); !e.empty()) return e;
  if (book % 50 != 0) return {};
  for (std::uint64_t n = 1 + rng() % 5; n > 0; --n) {
    const std::int64_t at = first + static_cast<std::int64_t>(rng() % static_cast<std::uint64_t>(last - first + 1));
    s.note.bind(1, book).bind(2, file).bind(3, fmt::format("A passage worth keeping, number {}.", rng() % 1000));
    s.note.bind(4, kColours[rng() % std::size(kColours)]).bind(5, stamp(at, 20, static_cast<int>(rng() % 60)));
    if (auto e = run(s.note, db); !e.empty()) return e;
  }
  return {};
}

std::string device_log(sql::Database& db, Statements& s, std::mt19937_64& rng) {
  for (std::int64_t day = kLastDay - kSpanDays; day <= kLastDay; day += 1 + static_cast<std::int64_t>(rng() % 6)) {
    const Device& device = kDevices[rng() % std::size(kDevices)];
    const bool send = rng() % 3 == 0;
    s.event.bind(1, stamp(day, 18, 0)).bind(2, send ? "send" : "sync").bind(3, device.key).bind(4, device.name);
    s.event.bind(5, static_cast<std::int64_t>(send ? 1 + rng() % 4 : 0));
    if (auto e = run(s.event, db); !e.empty()) return e;
  }
  return {};
}

std::string prepare(sql::Database& db, Statements& s) {
  struct Text {
    sql::Statement* into;
    const char* text;
  };
  const Text texts[] = {
      {&s.activity,
       "INSERT OR IGNORE INTO reading_activity(day, book_id, kind, origin, seconds, events, narrator, updated_at) "
       "VALUES (?1, ?2, ?3, 'here', ?4, ?5, ?6, ?7)"},
      {&s.state,
       "INSERT OR REPLACE INTO reading_state(book_id, status, progress, last_opened_at, updated_at, finished_at, "
       "origin, origin_id, origin_name, read_at, started_at) VALUES (?1, ?2, ?3, ?4, ?4, ?5, ?6, ?7, ?8, ?4, ?9)"},
      {&s.position,
       "INSERT OR REPLACE INTO file_positions(file_id, locator, fraction, updated_at) VALUES (?1, ?2, ?3, ?4)"},
      {&s.note,
       "INSERT INTO annotations(book_id, file_id, cfi, text_excerpt, color, source, created_at, updated_at) "
       "VALUES (?1, ?2, 'epubcfi(/6/4!/4/2/1:0)', ?3, ?4, 'reader', ?5, ?5)"},
      {&s.event,
       "INSERT INTO device_events(at, kind, device_key, device_name, books_count) VALUES (?1, ?2, ?3, ?4, ?5)"},
  };
  for (const Text& t : texts) {
    auto st = db.prepare(t.text);
    if (!st) return st.error().message;
    *t.into = std::move(*st);
  }
  return {};
}

}  // namespace

std::string generate_reading_history(sql::Database& db, std::uint64_t seed) {
  Statements s;
  if (auto e = prepare(db, s); !e.empty()) return e;
  std::vector<std::pair<std::int64_t, std::int64_t>> books;  // (book, its first file)
  {
    auto st = db.prepare("SELECT book_id, min(id) FROM files WHERE book_id % 5 = 0 GROUP BY book_id ORDER BY book_id");
    if (!st) return st.error().message;
    while (true) {
      auto row = st->step();
      if (!row) return row.error().message;
      if (!*row) break;
      books.emplace_back(st->column_int(0), st->column_int(1));
    }
  }
  std::mt19937_64 rng(seed);
  if (auto b = db.exec("BEGIN"); !b) return b.error().message;
  std::string error;
  for (const auto& [book, file] : books) {
    if (error = book_history(db, s, rng, book, file); !error.empty()) break;
  }
  if (error.empty()) error = device_log(db, s, rng);
  if (!error.empty()) {
    (void)db.exec("ROLLBACK");
    return error;
  }
  if (auto c = db.exec("COMMIT"); !c) return c.error().message;
  return {};
}

}  // namespace tarno::bench
