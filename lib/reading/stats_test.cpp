#include "reading/stats.h"

#include <algorithm>
#include <cstdlib>

#include <gtest/gtest.h>

#include "reading/live_books.h"
#include "reading/stats_figures.h"
#include "schema/migration.h"
#include "records/book_record_test_support.h"
#include "store/time_text.h"

namespace tarno::reading {
namespace {

using testing::LibraryFixture;

// Local days equal UTC days for these tests.
class UtcZone : public ::testing::Environment {
 public:
  void SetUp() override {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
  }
};
const auto* const kUtc = ::testing::AddGlobalTestEnvironment(new UtcZone);

TEST(StatsHelpers, PageFigure) {
  struct Case {
    const char* name;
    std::optional<std::int64_t> pages, words;
    std::int64_t size;
    const char* format;
    std::uint32_t expected;
  };
  const Case cases[] = {
      {"page count wins", 321, 99999, 1, "epub", 321},
      {"words", std::nullopt, 2750, 1, "epub", 10},
      {"few words still one page", std::nullopt, 10, 1, "epub", 1},
      {"epub by size", std::nullopt, std::nullopt, 1000000, "epub", 500},
      {"pdf by size", std::nullopt, std::nullopt, 10000000, "PDF", 833},
      {"djvu capped", std::nullopt, std::nullopt, 100000000, "djvu", 2500},
      {"tiny file is one page", std::nullopt, std::nullopt, 5, "txt", 1},
      {"empty file", std::nullopt, std::nullopt, 0, "epub", 0},
      {"unknown format", std::nullopt, std::nullopt, 25000, "cbz", 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(page_figure(c.pages, c.words, c.size, c.format), c.expected);
  }
}

TEST(StatsHelpers, DaysYearsAndWindow) {
  EXPECT_EQ(stats_day_key("2024-03-05T23:59:59.999Z"), "2024-03-05");
  EXPECT_EQ(stats_day_key("2024-03-05"), "2024-03-05");
  EXPECT_EQ(stats_day_key("2024-02-30"), std::nullopt);
  EXPECT_EQ(stats_day_key("soon"), std::nullopt);
  EXPECT_EQ(stats_year_of("1969-12-31"), std::nullopt);
  EXPECT_EQ(stats_year_of("1970-01-01"), 1970);
  EXPECT_EQ(stats_year_of("+2024-01-01"), 2024);
  EXPECT_EQ(stats_year_of("20x4"), std::nullopt);
  auto [from, to] = stats_year_window(2025);
  EXPECT_EQ(from, "2024-12-30T00:00:00.000Z");
  EXPECT_EQ(to, "2026-01-03T00:00:00.000Z");
}

TEST(StatsFigures, CalendarLevels) {
  DayMap days;
  days["2024-01-01"] = {0, 0, 0};
  days["2024-01-02"] = {0, 600, 0};
  days["2024-01-03"] = {0, 3599, 0};
  days["2024-01-04"] = {0, 3600, 0};
  days["2024-01-05"] = {1, 0, 2};
  days["2024-01-06"] = {0, 0, 4};
  days["2024-01-07"] = {0, 0, 4294967295u};
  auto calendar = calendar_days_build(days);
  ASSERT_EQ(calendar.size(), 6u);
  const std::uint8_t levels[] = {2, 3, 4, 3, 2, 4};
  for (std::size_t i = 0; i < calendar.size(); ++i) EXPECT_EQ(calendar[i].level, levels[i]) << calendar[i].day;
}

TEST(StatsFigures, WeekdayAndMonthTieBreaks) {
  // 2024-01-01 is a Monday, 2024-01-02 a Tuesday: equal days and levels, Monday wins.
  std::vector<CalendarDay> calendar = {{"2024-01-02", 2, 0, 0, 1}, {"2024-01-01", 2, 0, 0, 1}};
  EXPECT_EQ(favourite_weekday_pick(calendar), 0);
  EXPECT_EQ(favourite_weekday_pick({}), std::nullopt);
  // March has more active days, but May holds the one finished book.
  std::vector<CalendarDay> active = {
      {"2024-03-01", 1, 0, 0, 1}, {"2024-03-02", 1, 0, 0, 1}, {"2024-05-01", 1, 0, 0, 1}};
  FinishedBook may;
  may.finish_day = "2024-05-01";
  EXPECT_EQ(peak_month_pick({may}, active), 5);
  EXPECT_EQ(peak_month_pick({}, active), 3);
}

TEST(StatsFigures, PublishedYear) {
  struct Case {
    const char* text;
    std::optional<std::int32_t> year;
  };
  const Case cases[] = {{"1984-06-08", 1984},      {" 1984", 1984},        {"c. 1850", std::nullopt},
                        {"850", std::nullopt},     {"2150", std::nullopt}, {"1999\xC3\xA9", 1999},
                        {"1999\xA9", std::nullopt}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(published_year(c.text), c.year);
  }
}

TEST(StatsFigures, UnwrappedPicks) {
  auto book = [](std::int64_t id, std::uint32_t pages, std::optional<std::uint32_t> days, const char* finished,
                 const char* published) {
    FinishedBook b;
    b.id = id;
    b.pages = pages;
    b.daysRead = days;
    b.finishedAt = finished;
    b.published = published;
    return b;
  };
  std::vector<FinishedBook> finished = {book(1, 300, 3, "2024-02-01T00:00:00.000Z", "1850"),
                                        book(2, 300, 3, "2024-03-01T00:00:00.000Z", "1984"),
                                        book(3, 100, 1, "2024-01-01T00:00:00.000Z", "1984")};
  AuthorsMap authors = {{1, {{7, "Zed"}}}, {2, {{8, "Amy"}, {7, "Zed"}}}, {3, {{8, "Amy"}}}};
  Unwrapped u = unwrapped_build(finished, authors, UnwrappedInputs{2, 3, 60, {"Kobo"}, std::nullopt});
  ASSERT_TRUE(u.thickest && u.fastest && u.topAuthor && u.oldestPublished && u.newestPublished);
  EXPECT_EQ(u.thickest->id, 2);  // equal pages: the later finish
  EXPECT_EQ(u.fastest->id, 3);
  EXPECT_EQ(u.topAuthor->name, "Zed");  // equal books, Zed has more pages
  EXPECT_EQ(u.topAuthor->pages, 600u);
  AuthorsMap even = {{1, {{7, "Zed"}}}, {3, {{8, "Amy"}}}};
  finished[2].pages = 300;
  EXPECT_EQ(unwrapped_build(finished, even, {}).topAuthor->name, "Amy");  // equal books and pages: smaller name
  EXPECT_EQ(u.oldestPublished->publishedYear, 1850);
  EXPECT_EQ(u.newestPublished->id, 2);  // equal years: the later finish
  EXPECT_EQ(u.syncDevices, std::vector<std::string>{"Kobo"});
  std::vector<FinishedBook> flat = {book(4, 0, std::nullopt, "2024-01-01T00:00:00.000Z", "")};
  EXPECT_FALSE(unwrapped_build(flat, {}, {}).thickest);
}

TEST(StatsFigures, NarratorAndDeviceRanking) {
  CounterMap narrators = {{"Bea", {100, 1}}, {"Al", {100, 1}}, {"Cy", {50, 9}}};
  EXPECT_EQ(top_narrator_pick(narrators), "Al");
  EXPECT_EQ(top_narrator_pick({}), std::nullopt);
  CounterMap devices = {{"Kobo", {2, 0}}, {"Kindle", {2, 5}}, {"Boox", {1, 9}}};
  EXPECT_EQ(device_ranking(devices), (std::vector<std::string>{"Kindle", "Kobo", "Boox"}));
}

class StatsBuild : public ::testing::Test {
 protected:
  LibraryFixture lib;

  std::int64_t book(const char* title, const char* kind = "book") {
    auto id = lib.add_book(title);
    lib.exec(fmt::format("UPDATE books SET kind = '{}' WHERE id = {}", kind, id));
    return id;
  }
  void state(std::int64_t id, const char* status, const char* extra_columns = "", const char* extra_values = "") {
    lib.exec(
        fmt::format("INSERT INTO reading_state(book_id, status, updated_at{}) VALUES ({}, '{}', "
                    "'2024-01-01T00:00:00.000Z'{})",
                    extra_columns, id, status, extra_values));
  }
  ReadingStats build(std::optional<std::int32_t> year, book::BookKind kind = book::BookKind::book) {
    auto s = reading_stats_build(lib.db(), year, kind);
    EXPECT_TRUE(s.has_value()) << (s ? "" : s.error().display());
    return s ? *s : ReadingStats{};
  }
};

TEST_F(StatsBuild, EmptySpace) {
  ReadingStats s = build(std::nullopt, book::BookKind::comic);
  EXPECT_EQ(s.summary.totalBooks, 0u);
  EXPECT_TRUE(s.years.empty());
  ASSERT_EQ(s.highlights.byColor.size(), 4u);
  EXPECT_EQ(s.highlights.byColor[3].color, "rose");
  nlohmann::json j = reading_stats_json(s);
  EXPECT_FALSE(j["summary"].contains("topDevice"));
  EXPECT_FALSE(j["unwrapped"].contains("thickest"));
}

TEST_F(StatsBuild, BooksWithoutDatesListOnlyThisYear) {
  book("A");
  ReadingStats s = build(std::nullopt);
  EXPECT_EQ(s.summary.totalBooks, 1u);
  ASSERT_EQ(s.years.size(), 1u);
  ASSERT_EQ(s.portrait.byStatus.size(), 1u);
  EXPECT_EQ(s.portrait.byStatus[0].key, "unread");
  EXPECT_TRUE(s.portrait.byDevice.empty());
}

TEST_F(StatsBuild, YearFiltersFinishedActivityHighlightsAndEvents) {
  const auto old_book = book("Old");
  const auto new_book = book("New");
  const auto desk = book("Desk");
  const auto comic = book("Comic", "comic");
  const auto trashed = book("Gone");
  lib.exec(fmt::format("UPDATE books SET trashed_at = '2024-01-01T00:00:00.000Z' WHERE id = {}", trashed));
  lib.add_file(new_book, "new.epub");
  lib.exec("UPDATE files SET size = 1000000");
  state(old_book, "finished", ", finished_at", ", '2023-06-01T10:00:00.000Z'");
  state(new_book, "finished", ", started_at, finished_at, origin, origin_id, origin_name",
        ", '2024-03-03T10:00:00.000Z', '2024-03-05T10:00:00.000Z', 'device', 'k1', 'Kobo'");
  lib.exec("PRAGMA ignore_check_constraints = ON");  // a value out of range, as another tool may leave it
  state(desk, "reading", ", progress, read_at", ", 1.7, '2024-04-01T00:00:00.000Z'");
  lib.exec("PRAGMA ignore_check_constraints = OFF");
  state(comic, "finished", ", finished_at", ", '2024-03-05T10:00:00.000Z'");
  state(trashed, "finished", ", finished_at", ", '2024-03-05T10:00:00.000Z'");
  lib.exec(
      fmt::format("INSERT INTO reading_activity(day, book_id, kind, seconds, events, narrator, updated_at) VALUES "
                  "('2024-03-04', {0}, 'read', 700, 1, NULL, 't'), ('2024-03-04', {0}, 'listen', 100, 1, ' Ann ', 't'),"
                  "('2022-01-01', {0}, 'read', 10, 1, NULL, 't'), ('1969-12-31', {0}, 'read', 10, 1, NULL, 't')",
                  new_book));
  lib.exec(
      fmt::format("INSERT INTO annotations(book_id, text_excerpt, color, created_at, updated_at) VALUES "
                  "({0}, '  first  ', 'sage', '2024-03-04T08:00:00.000Z', 't'),"
                  "({0}, '   ', 'rose', '2024-03-04T09:00:00.000Z', 't'),"
                  "({0}, 'older', 'sage', '2021-05-05T09:00:00.000Z', 't')",
                  new_book));
  lib.exec(
      "INSERT INTO device_events(at, kind, device_key, device_name, books_count) VALUES "
      "('2024-03-04T08:00:00.000Z', 'sync', 'k', 'Kobo', 0), ('2024-03-04T09:00:00.000Z', 'send', 'k', 'Kobo', 3),"
      "('2020-01-01T00:00:00.000Z', 'sync', 'x', 'Boox', 0)");

  ReadingStats y = build(2024);
  ASSERT_EQ(y.finished.size(), 1u);
  const FinishedBook& f = y.finished[0];
  EXPECT_EQ(f.id, new_book);
  EXPECT_EQ(f.daysRead, 3u);
  EXPECT_EQ(f.pages, 500u);
  EXPECT_EQ(f.cover, std::string(64, 'a'));  // the main file's hash stands in for a missing cover
  EXPECT_EQ(f.originName, "Kobo");
  ASSERT_EQ(y.onDesk.size(), 1u);
  EXPECT_EQ(y.onDesk[0].progress, 1.0);
  EXPECT_EQ(y.summary.totalBooks, 3u);  // the comic and the trashed book are not counted
  EXPECT_EQ(y.summary.listenSeconds, 100u);
  EXPECT_EQ(y.summary.topNarrator, "Ann");
  EXPECT_EQ(y.summary.syncCount, 1u);
  EXPECT_EQ(y.summary.sentBooks, 3u);
  EXPECT_EQ(y.summary.topDevice, "Kobo");
  EXPECT_EQ(y.summary.highlightsCount, 2u);
  ASSERT_EQ(y.highlights.samples.size(), 1u);  // the blank rose highlight is never a sample
  EXPECT_EQ(y.highlights.samples[0].text, "first");
  // 03-04: 800 s (level 2) and 2 highlights; 03-05: one finish (level 2).
  ASSERT_EQ(y.calendar.size(), 2u);
  EXPECT_EQ(y.calendar[0].day, "2024-03-04");
  EXPECT_EQ(y.calendar[0].events, 4u);
  EXPECT_EQ(y.calendar[1].finishedCount, 1u);
  EXPECT_EQ(y.summary.peakMonth, 3);
  EXPECT_EQ(y.years.front(), *stats_year_of(*stats_day_key(store::now_timestamp())));
  for (std::int32_t year : {2024, 2023, 2022, 2021, 2020})
    EXPECT_NE(std::find(y.years.begin(), y.years.end(), year), y.years.end()) << year;

  ReadingStats all = build(std::nullopt);
  EXPECT_EQ(all.finished.size(), 2u);
  EXPECT_EQ(all.summary.syncCount, 2u);
  EXPECT_EQ(all.summary.highlightsCount, 3u);
  ASSERT_EQ(all.portrait.byDevice.size(), 2u);
  EXPECT_EQ(all.portrait.byDevice[0].key, "here");
  EXPECT_EQ(all.portrait.byDevice[1].key, "device:k1");

  ReadingStats comics = build(2024, book::BookKind::comic);
  EXPECT_EQ(comics.finished.size(), 1u);
  EXPECT_EQ(comics.summary.syncCount, 0u);  // comics never count device events
}

TEST_F(StatsBuild, NamedDeviceRowLabelsItsGroup) {
  const auto a = book("A");
  const auto b = book("B");
  state(a, "finished", ", read_at, origin, origin_id, origin_name",
        ", '2024-01-01T00:00:00.000Z', 'device', 'id1', 'Kobo'");
  state(b, "reading", ", read_at, origin, origin_id, origin_name",
        ", '2024-09-01T00:00:00.000Z', 'device', ' id1 ', ''");
  ReadingStats s = build(std::nullopt);
  ASSERT_EQ(s.portrait.byDevice.size(), 1u);
  EXPECT_EQ(s.portrait.byDevice[0].key, "device:id1");
  EXPECT_EQ(s.portrait.byDevice[0].label, "Kobo");
  EXPECT_EQ(s.portrait.byDevice[0].count, 2u);
}

TEST_F(StatsBuild, LiveBookFilterKeepsLiveBooksOfTheKindWhileItLives) {
  const auto a = book("A");
  const auto comic = book("Comic", "comic");
  const auto trashed = book("Gone");
  lib.exec(fmt::format("UPDATE books SET trashed_at = '2024-01-01T00:00:00.000Z' WHERE id = {}", trashed));
  const std::string probe = fmt::format(
      "SELECT tb_live_book({}) * 1000 + tb_live_book({}) * 100 + tb_live_book({}) * "
      "10 + tb_live_book(NULL) + tb_live_book('{}')",
      a, comic, trashed, a);
  {
    auto live = LiveBookFilter::install(lib.db(), " AND b.kind = 'book'");
    ASSERT_TRUE(live.has_value()) << live.error().display();
    EXPECT_EQ(live->count(), 1);
    EXPECT_EQ(lib.scalar(probe), 1000);  // neither NULL nor a text counts as a book
  }
  {
    auto comics = LiveBookFilter::install(lib.db(), " AND b.kind = 'comic'");
    ASSERT_TRUE(comics.has_value());
    EXPECT_EQ(lib.scalar(probe), 100);
  }
  EXPECT_FALSE(lib.db().prepare(probe).has_value());  // gone with its filter
}

TEST_F(StatsBuild, PagesComeFromTheMainFileAndTheBestCountedFile) {
  const auto a = book("A");
  const auto b = book("B");
  const auto trashed = book("Gone");
  const auto comic = book("Comic", "comic");
  const auto a_copy = lib.add_file(a, "a-copy.pdf", "pdf");
  const auto a_main = lib.add_file(a, "a.epub");
  const auto a_second = lib.add_file(a, "a.fb2", "fb2");
  lib.exec(fmt::format("UPDATE files SET derived_from = {}, page_count = 300 WHERE id = {}", a_main, a_copy));
  lib.exec(fmt::format("UPDATE files SET sha256 = 'main', size = 1000000 WHERE id = {}", a_main));
  lib.exec(fmt::format("UPDATE files SET word_count = 2750 WHERE id = {}", a_second));
  const auto b_file = lib.add_file(b, "b.epub");
  lib.exec(fmt::format("UPDATE files SET size = 4000, sha256 = 'b' WHERE id = {}", b_file));
  lib.add_file(trashed, "gone.epub");
  lib.add_file(comic, "comic.cbz", "cbz");
  lib.exec(fmt::format("UPDATE books SET trashed_at = '2024-01-01T00:00:00.000Z' WHERE id = {}", trashed));

  auto check = [&](const Result<ShelfPages>& pages) {
    ASSERT_TRUE(pages.has_value()) << pages.error().display();
    ASSERT_EQ(pages->books.size(), 2u);  // neither the trashed book nor the comic
    const BookPages& first = pages->books.at(a);
    EXPECT_EQ(first.format, "epub");  // the first file not made from another
    EXPECT_EQ(first.sha256, "main");
    EXPECT_EQ(first.pages, 300u);  // the first file with a page count, even a derived one
    EXPECT_EQ(pages->books.at(b).pages, 2u);
    EXPECT_EQ(pages->shelf_pages, 302u);
    // Books per format, as the portrait lists them: most books first, then by format.
    ASSERT_EQ(pages->formats.size(), 3u);
    const std::pair<const char*, std::uint32_t> formats[] = {{"epub", 2}, {"fb2", 1}, {"pdf", 1}};
    for (std::size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(pages->formats[i].key, formats[i].first);
      EXPECT_EQ(pages->formats[i].label, formats[i].first);
      EXPECT_EQ(pages->formats[i].count, formats[i].second);
    }
  };
  check(book_pages_read(lib.db(), true, " AND b.kind = 'book'"));
  {
    auto live = LiveBookFilter::install(lib.db(), " AND b.kind = 'book'");
    ASSERT_TRUE(live.has_value());
    check(book_pages_read(lib.db(), true, " AND b.kind = 'book'", true));
  }
  // Without page counts the words of the first counted file decide.
  lib.exec("UPDATE files SET page_count = NULL");
  auto words = book_pages_read(lib.db(), true, " AND b.kind = 'book'");
  ASSERT_TRUE(words.has_value());
  EXPECT_EQ(words->books.at(a).pages, 10u);
  // A library before page counts: the main file's size decides.
  auto sized = book_pages_read(lib.db(), false, " AND b.kind = 'book'");
  ASSERT_TRUE(sized.has_value());
  EXPECT_EQ(sized->books.at(a).pages, 500u);
}

TEST_F(StatsBuild, UnreadCountsBooksWithoutOrWithAnUnreadState) {
  const auto a = book("A");
  const auto b = book("B");
  book("C");
  const auto gone = book("Gone");
  book("Comic", "comic");
  state(a, "unread");
  state(b, "reading");
  state(gone, "reading");
  lib.exec(fmt::format("UPDATE books SET trashed_at = '2024-01-01T00:00:00.000Z' WHERE id = {}", gone));
  ReadingStats s = build(std::nullopt);
  EXPECT_EQ(s.summary.totalBooks, 3u);
  EXPECT_EQ(s.summary.readingCount, 1u);
  ASSERT_EQ(s.portrait.byStatus.size(), 2u);
  EXPECT_EQ(s.portrait.byStatus[0].key, "reading");
  EXPECT_EQ(s.portrait.byStatus[1].key, "unread");
  EXPECT_EQ(s.portrait.byStatus[1].count, 2u);
  ASSERT_EQ(s.onDesk.size(), 1u);
  EXPECT_EQ(s.onDesk[0].id, b);
}

// The same library with and without the statistics' covering indexes, and
// with activity the grouped read cannot sum (out-of-range seconds and
// events, which the row walk clamps): every answer stays the same.
TEST_F(StatsBuild, AnswersDoNotDependOnTheIndexesOrTheActivityRead) {
  const auto a = book("A");
  const auto b = book("B");
  const auto gone = book("Gone");
  lib.exec(fmt::format("UPDATE books SET trashed_at = '2024-01-01T00:00:00.000Z' WHERE id = {}", gone));
  state(a, "finished", ", finished_at, read_at, origin, origin_id, origin_name",
        ", '2024-03-05T10:00:00.000Z', '2024-03-05T10:00:00.000Z', 'device', 'k1', 'Kobo'");
  state(b, "reading", ", read_at, origin, origin_id, origin_name", ", '2024-04-01T00:00:00.000Z', 'device', 'k1', ''");
  state(gone, "finished", ", finished_at", ", '2024-03-05T10:00:00.000Z'");
  lib.exec(fmt::format(
      "INSERT INTO reading_activity(day, book_id, kind, origin, seconds, events, narrator, updated_at) VALUES "
      "('2024-03-04', {0}, 'read', 'here', 700, 1, NULL, 't'), ('2024-03-04', {1}, 'read', 'here', 50, 2, NULL, 't'),"
      "('2024-03-04', {0}, 'listen', 'here', 100, 1, ' Ann ', 't'), ('2024-03-04', {0}, 'listen', 'kobo', 30, 1, "
      "'Ann', 't'), ('2023-01-01', {1}, 'listen', 'here', 20, 3, 'Bo', 't'), ('1969-12-31', {0}, 'read', 'here', 10, "
      "1, NULL, 't'), ('2024-03-06', {2}, 'read', 'here', 9999, 9, NULL, 't')",
      a, b, gone));
  struct Case {
    const char* name;
    const char* odd;  // extra activity rows, or empty
    std::uint32_t seconds_0304, listen, events_0304;
  };
  const Case cases[] = {
      {"summed in groups", "", 880, 130, 5},
      {"clamped row by row",
       "('2024-03-04', {0}, 'read', 'x', -40, -2, NULL, 't'), ('2024-03-07', {0}, 'read', 'x', 5000000000, 1, NULL, "
       "'t')",
       880, 130, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (*c.odd)
      lib.exec(fmt::format(
          fmt::runtime("INSERT INTO reading_activity(day, book_id, kind, origin, seconds, events, narrator, "
                       "updated_at) VALUES " +
                       std::string(c.odd)),
          a));
    for (std::optional<std::int32_t> year : {std::optional<std::int32_t>(), std::optional<std::int32_t>(2024)}) {
      ASSERT_TRUE(schema::stats_indexes_ensure(lib.db()).has_value());
      ASSERT_EQ(lib.scalar("SELECT count(*) FROM sqlite_schema WHERE name IN ('reading_activity_stats', "
                           "'reading_state_origin')"),
                2);
      const nlohmann::json with = reading_stats_json(build(year));
      lib.exec("DROP INDEX reading_activity_stats; DROP INDEX reading_state_origin");
      const nlohmann::json without = reading_stats_json(build(year));
      EXPECT_EQ(with, without);
      nlohmann::json day;
      for (const auto& d : with["calendar"])
        if (d["day"] == "2024-03-04") day = d;
      ASSERT_FALSE(day.is_null());
      EXPECT_EQ(day["seconds"], c.seconds_0304);
      EXPECT_EQ(day["events"], c.events_0304);
      EXPECT_EQ(with["summary"]["listenSeconds"], year ? c.listen : c.listen + 20);
      EXPECT_EQ(with["summary"]["topNarrator"], "Ann");
      ASSERT_EQ(with["portrait"]["byDevice"].size(), 1u);
      EXPECT_EQ(with["portrait"]["byDevice"][0]["label"], "Kobo");
      EXPECT_EQ(with["portrait"]["byDevice"][0]["count"], 2);
    }
  }
  // Out of range: clamped to 0 on 03-04, to 4294967295 on 03-07.
  ReadingStats odd = build(2024);
  ASSERT_EQ(odd.calendar.size(), 3u);
  EXPECT_EQ(odd.calendar[2].seconds, 4294967295u);
}

// Ids the filter cannot keep in its bitmap (negative, or far beyond the
// live books) answer as well as the dense ones.
TEST_F(StatsBuild, LiveBookFilterKnowsSparseIds) {
  const std::int64_t ids[] = {-7, 3, 5000000000};
  for (std::int64_t id : ids)
    lib.exec(
        fmt::format("INSERT INTO books(id, uid, title, added_at, modified_at) VALUES ({0}, 'u{0}', 'T', "
                    "'2024-01-01T00:00:00.000Z', '2024-01-01T00:00:00.000Z')",
                    id));
  auto live = LiveBookFilter::install(lib.db(), "");
  ASSERT_TRUE(live.has_value());
  EXPECT_EQ(live->count(), 3);
  struct Case {
    std::int64_t id;
    std::int64_t live;
  };
  const Case cases[] = {{-7, 1}, {-8, 0}, {3, 1}, {4, 0}, {0, 0}, {5000000000, 1}, {5000000001, 0}, {1 << 20, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(lib.scalar(fmt::format("SELECT tb_live_book({})", c.id)), c.live);
  }
}

TEST_F(StatsBuild, WrongColumnTypeFailsTheBuild) {
  const auto a = book("A");
  lib.exec(
      fmt::format("INSERT INTO reading_activity(day, book_id, kind, seconds, updated_at) VALUES "
                  "('2024-01-01', {}, 'read', 'lots', 't')",
                  a));
  auto s = reading_stats_build(lib.db(), std::nullopt, book::BookKind::book);
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().code(), "library.internal");
}

}  // namespace
}  // namespace tarno::reading
