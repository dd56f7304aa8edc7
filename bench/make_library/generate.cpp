#include "generate.h"
#include "history.h"

#include <random>
#include <vector>

#include <fmt/format.h>

#include "records/book_insert.h"
#include "store/fsutil.h"
#include "store/library_settings.h"
#include "opening/store_open.h"

namespace tarno::bench {
namespace {

using namespace ::tarno::book;

using namespace ::tarno::store;

using namespace ::tarno::records;

using namespace ::tarno::opening;

constexpr const char* kFirst[] = {"Anna",   "Boris", "Clara", "David", "Elena", "Farid", "Greta",   "Hiro",
                                  "Ines",   "Jonas", "Kira",  "Liam",  "Maya",  "Nils",  "Olga",    "Pablo",
                                  "Quinn",  "Rosa",  "Sven",  "Tara",  "Umar",  "Vera",  "Wes",     "Xena",
                                  "Yuri",   "Zoe",   "Émile", "Łucja", "Søren", "Ágota", "Дмитрий", "Мария",
                                  "Chiara", "Lars",  "Noor",  "Iris",  "Jorge", "Keiko", "Mateo",   "Priya"};
constexpr const char* kLast[] = {
    "Adler",    "Berg",     "Castillo",  "Dahl",   "Eriksen",  "Fontaine",   "García",   "Hansen",     "Ivanova",
    "Jensen",   "Kowalski", "Lindqvist", "Moreau", "Nakamura", "Okafor",     "Petrov",   "Quist",      "Rossi",
    "Schmidt",  "Tanaka",   "Ulrich",    "Varga",  "Weber",    "Xu",         "Yilmaz",   "Zimmermann", "Ødegaard",
    "Černý",    "Толстой",  "Müller",    "Novak",  "O'Brien",  "de la Cruz", "van Dijk", "Haddad",     "Silva",
    "Kim",      "Ng",       "Abe",       "Björk",  "Costa",    "Duarte",     "Evans",    "Fischer",    "Gómez",
    "Horváth",  "Ito",      "Jovanović", "Keller", "Larsen",   "Mazur",      "Nowak",    "Olsen",      "Park",
    "Quintero", "Reyes",    "Sato",      "Toth",   "Urban",    "Vogel",      "Wójcik",   "Yamada",     "Zhou",
    "Ali",      "Baker",    "Cohen",     "Diaz",   "Engel",    "Fox",        "Gray",     "Hill",       "Iqbal",
    "Jones",    "Khan",     "Lopez"};
constexpr const char* kWords[] = {
    "Night",   "River",  "Garden",   "Shadow", "Winter",   "Glass",   "Iron",   "Silent",  "Golden", "Lost",
    "Hidden",  "Last",   "Northern", "Paper",  "Salt",     "Stone",   "Summer", "Burning", "Hollow", "Distant",
    "Crimson", "Bright", "Old",      "Wild",   "City",     "Sea",     "Sky",    "Road",    "House",  "Crown",
    "Song",    "Star",   "Fire",     "Island", "Mountain", "Library", "Clock",  "Mirror",  "Forest", "Harbour"};
constexpr const char* kTags[] = {"fantasy", "science fiction", "mystery",  "history",  "biography",
                                 "poetry",  "romance",         "thriller", "classics", "philosophy",
                                 "travel",  "cooking",         "art",      "children", "young adult",
                                 "horror",  "humour",          "essays",   "science",  "politics"};

template <std::size_t N>
const char* pick(std::mt19937_64& rng, const char* const (&list)[N]) {
  return list[rng() % N];
}

std::string title_of(std::mt19937_64& rng, std::int64_t n) {
  return fmt::format("The {} {} {}", pick(rng, kWords), pick(rng, kWords), n);
}

}  // namespace

std::string generate_library(const std::filesystem::path& dir, const GenerateOptions& options) {
  auto opened =
      library_create_at(dir, {"bench", LibraryOpenOptions::Mode::normal}, LibraryNames{"Unknown", "Untitled"}, false);
  if (!opened) return opened.error().display();
  Library& lib = **opened;
  sql::Database& db = lib.writer();
  std::mt19937_64 rng(options.seed);

  std::vector<std::string> authors;
  for (const char* last : kLast) {
    for (const char* first : kFirst) authors.push_back(fmt::format("{} {}", first, last));
  }
  std::vector<std::string> series;
  for (int i = 0; i < 1500; ++i)
    series.push_back(fmt::format("{} {} Cycle {}", pick(rng, kWords), pick(rng, kWords), i));

  auto state = db.prepare(
      "INSERT INTO reading_state(book_id, status, progress, last_opened_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?4)");
  if (!state) return state.error().message;
  const std::string now = "2026-12-01T12:00:00.000Z";
  for (std::int64_t done = 0; done < options.books;) {
    if (auto b = db.exec("BEGIN"); !b) return b.error().message;
    const std::int64_t end = std::min(options.books, done + options.batch);
    for (; done < end; ++done) {
      BookMeta meta;
      meta.title = title_of(rng, done);
      const std::string& author = authors[rng() % authors.size()];
      meta.people.push_back({author, "author", std::nullopt});
      if (rng() % 10 == 0) meta.people.push_back({authors[rng() % authors.size()], "translator", std::nullopt});
      if (rng() % 3 == 0) meta.series.push_back({series[rng() % series.size()], static_cast<double>(rng() % 12 + 1)});
      for (std::uint64_t t = rng() % 4; t > 0; --t) meta.tags.emplace_back(pick(rng, kTags));
      meta.languages.emplace_back(rng() % 5 == 0 ? "de" : "en");
      if (rng() % 4 == 0) meta.rating = static_cast<int>(rng() % 10 + 1);
      meta.publisher = fmt::format("{} Press", pick(rng, kLast));
      auto id = book_insert(db, meta, "file", {}, {});
      if (!id) return id.error().display();
      NewFile file{"epub",
                   fmt::format("{}/{}.epub", author, meta.title),
                   random_hex(32),
                   static_cast<std::int64_t>(200'000 + rng() % 5'000'000),
                   1'700'000'000'000,
                   std::nullopt};
      if (auto f = file_row_insert(db, *id, file); !f) return f.error().display();
      const std::uint64_t roll = rng() % 10;
      if (roll < 3) {
        state->bind(1, *id).bind(2, roll == 0 ? "finished" : "reading");
        state->bind(3, roll == 0 ? 1.0 : static_cast<double>(rng() % 100) / 100.0).bind(4, now);
        if (auto r = state->run(); !r) return r.error().message;
        state->reset();
      }
    }
    if (auto c = db.exec("COMMIT"); !c) return c.error().message;
  }
  if (options.reading_history) return generate_reading_history(db, options.seed + 1);
  return {};
}

}  // namespace tarno::bench
