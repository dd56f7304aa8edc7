// The reading statistics of one space of a library (books or comics) for one
// local calendar year or for all time: `reading_stats_build` reads the
// database once through the caller's connection (inside the caller's read
// transaction, for one snapshot) and writes nothing. Older libraries without
// the optional tables and columns read as having none of them.
//
//   auto stats = reading::reading_stats_build(db, 2025, book::BookKind::book);
//   if (stats) answer(reading::reading_stats_json(*stats));
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "book/book_meta.h"
#include "sql/sql.h"
#include "store/error.h"

namespace tarno::reading {

using store::Result;

struct StatsSummary {
  std::uint32_t totalBooks = 0;
  std::uint32_t finishedCount = 0;
  std::uint32_t readingCount = 0;
  std::uint32_t pagesRead = 0;
  std::uint32_t shelfPages = 0;
  std::uint32_t readingDays = 0;
  std::uint32_t highlightsCount = 0;
  std::uint32_t syncCount = 0;
  std::uint32_t sentBooks = 0;
  std::uint32_t listenSeconds = 0;
  std::optional<std::string> topNarrator;
  std::optional<std::string> topDevice;
  std::optional<std::uint8_t> favoriteWeekday;  // 0 = Monday
  std::optional<std::uint8_t> peakMonth;        // 1 = January
};

struct DeskBook {
  std::int64_t id = 0;
  std::string title;
  std::vector<std::string> authors;
  std::optional<std::string> cover;
  bool coverCrop = false;
  double progress = 0;
  std::string origin;  // here, device, service
  std::optional<std::string> originName;
  std::optional<std::string> lastReadAt;
  std::uint32_t pages = 0;
};

struct FinishedBook {
  std::int64_t id = 0;
  std::string title;
  std::vector<std::string> authors;
  std::optional<std::string> cover;
  bool coverCrop = false;
  std::optional<std::string> startedAt;
  std::optional<std::string> finishedAt;
  std::uint32_t pages = 0;
  std::optional<std::string> published;
  std::optional<std::uint32_t> daysRead;
  std::string origin;
  std::optional<std::string> originName;
  std::optional<std::string> finish_day;  // the builder's own; never serialised
};

struct SpineBook {
  std::int64_t id = 0;
  std::string title;
  std::vector<std::string> authors;
  std::uint32_t pages = 0;
  std::string format;
  std::optional<std::string> cover;
};

struct CalendarDay {
  std::string day;
  std::uint8_t level = 0;
  std::uint32_t finishedCount = 0;
  std::uint32_t seconds = 0;
  std::uint32_t events = 0;
};

struct PortraitEntry {
  std::string key;
  std::string label;
  std::uint32_t count = 0;
  std::optional<std::int64_t> id;
};

struct Portrait {
  std::vector<PortraitEntry> byTag, byFormat, byDevice, byStatus, byLanguage;
};

struct ColorCount {
  std::string color;
  std::uint32_t count = 0;
};

struct HighlightSample {
  std::string color;
  std::string text;
  std::int64_t bookId = 0;
  std::string bookTitle;
  std::vector<std::string> authors;
  std::string source;
  std::string createdAt;
};

struct HighlightStats {
  std::uint32_t total = 0;
  std::vector<ColorCount> byColor;
  std::vector<HighlightSample> samples;
};

struct BookHighlight {
  std::int64_t id = 0;
  std::string title;
  std::vector<std::string> authors;
  std::optional<std::string> cover;
  bool coverCrop = false;
  std::uint32_t pages = 0;
  std::optional<std::uint32_t> daysRead;
  std::optional<std::int32_t> publishedYear;
  std::optional<std::string> finishedAt;
};

struct TopAuthor {
  std::int64_t id = 0;
  std::string name;
  std::uint32_t booksCount = 0;
  std::uint32_t pages = 0;
};

struct Unwrapped {
  std::optional<BookHighlight> thickest, fastest;
  std::optional<TopAuthor> topAuthor;
  std::optional<BookHighlight> oldestPublished, newestPublished;
  std::uint32_t syncCount = 0;
  std::uint32_t sentBooks = 0;
  std::vector<std::string> syncDevices;
  std::uint32_t listenSeconds = 0;
  std::optional<std::string> topNarrator;
};

struct ReadingStats {
  std::vector<std::int32_t> years;  // newest first
  StatsSummary summary;
  std::vector<DeskBook> onDesk;
  std::vector<FinishedBook> finished;
  std::vector<CalendarDay> calendar;
  Portrait portrait;
  HighlightStats highlights;
  Unwrapped unwrapped;
  std::vector<SpineBook> dayOneSpines;
};

// The wire form: members under their own names, absent optionals left out.
[[nodiscard]] nlohmann::json reading_stats_json(const ReadingStats& stats);

// Builds the statistics. REQUIRES: `db` inside a read transaction of the
// caller. Errors: the converted failure of any statement or an unexpected
// column type; no partial record is returned.
[[nodiscard]] Result<ReadingStats> reading_stats_build(sql::Database& db, std::optional<std::int32_t> year,
                                                       book::BookKind kind);

// Per book: its main file's format and sha256 and its page figure.
struct BookPages {
  std::string format;
  std::string sha256;
  std::uint32_t pages = 0;
};
struct ShelfPages {
  std::map<std::int64_t, BookPages> books;
  std::uint32_t shelf_pages = 0;
  // Books per file format (key = label = the format as stored), most books
  // first, then by format: the portrait's formats, counted in the same pass.
  std::vector<PortraitEntry> formats;
};
// `kind_condition` is a fixed text of this module (" AND b.kind = 'book'" or empty).
// With `live_filter` the books are those of the LiveBookFilter installed on
// `db` for that condition.
[[nodiscard]] Result<ShelfPages> book_pages_read(sql::Database& db, bool has_page_count,
                                                 std::string_view kind_condition, bool live_filter = false);
// The page figure of one file from its counts, size and format.
[[nodiscard]] std::uint32_t page_figure(std::optional<std::int64_t> page_count, std::optional<std::int64_t> word_count,
                                        std::int64_t size, std::string_view format);

using AuthorsMap = std::map<std::int64_t, std::vector<std::pair<std::int64_t, std::string>>>;
// Authors (role author) of the books in position order, names in natural order.
[[nodiscard]] Result<AuthorsMap> book_authors_of(sql::Database& db, const std::vector<std::int64_t>& ids);

// "YYYY-MM-DD": the local day of a stored timestamp, else the first ten
// characters when they form a date, else none.
[[nodiscard]] std::optional<std::string> stats_day_key(std::string_view text);
// The year of a day key when it lies in 1970..9999 (one leading "+" allowed).
[[nodiscard]] std::optional<std::int32_t> stats_year_of(std::string_view day);
// The month (1..12) of a day key.
[[nodiscard]] std::optional<std::uint8_t> stats_month_of(std::string_view day);
// UTC bounds that surely hold every instant of the local year.
[[nodiscard]] std::pair<std::string, std::string> stats_year_window(std::int32_t year);

}  // namespace tarno::reading
