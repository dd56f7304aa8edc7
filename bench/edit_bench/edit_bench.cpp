// Time of the undoable book changes and of the reading store on generated
// libraries, through the library calls the commands make: one author rename
// that touches 10,000 books; on 100,000 books with three years of reading
// history, a title edit of one book, a tag added to 10,000 books and its
// undo, trash and restore of 10,000 books, the reading statistics, and the
// reader's position save. Changing benchmarks take their change back
// outside the timed part, so every iteration starts from the same library.
#include <cstdlib>
#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "generate.h"
#include "app/reader/library_steps.h"
#include "edit/edit.h"
#include "edit/name_rename.h"
#include "edit/trash.h"
#include "reading/stats.h"
#include "records/names.h"
#include "opening/store_open.h"
#include "store/time_text.h"
#include "undo/undo_redo.h"

namespace {

namespace fs = std::filesystem;
using namespace ::tarno::book;
using namespace ::tarno::store;
using namespace ::tarno::records;
using namespace ::tarno::edit;
using namespace ::tarno::opening;

constexpr std::int64_t kAuthorBooks = 10'000;

fs::path bench_folder(std::string_view name, bool& owned) {
  if (const char* kept = std::getenv("TB_BENCH_DIR")) return fs::path(kept) / name;
  std::string pattern = (fs::temp_directory_path() / "tb-edit-bench-XXXXXX").string();
  owned = true;
  return fs::path(::mkdtemp(pattern.data())) / name;
}

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "edit_bench: %s\n", what.c_str());
  std::abort();
}

std::unique_ptr<Library> open_library(const fs::path& dir) {
  auto lib = library_store_open(dir, LibraryOpenOptions{"bench", LibraryOpenOptions::Mode::take_over}, std::nullopt);
  if (!lib) die(lib.error().display());
  return std::move(*lib);
}

// 10,000 books linked to author 1, written in one transaction.
void make_author_library(const fs::path& dir) {
  fs::create_directories(dir);
  auto lib = library_create_at(dir, LibraryOpenOptions{"bench", LibraryOpenOptions::Mode::normal}, std::nullopt, true);
  if (!lib) die(lib.error().display());
  tarno::sql::Database& db = (*lib)->writer();
  if (!db.exec("BEGIN").has_value()) die("begin");
  if (!db.exec("INSERT INTO authors(id, name, name_key) VALUES (1, 'Ann Writer', 'ann writer')").has_value())
    die("author");
  auto book = db.prepare("INSERT INTO books(uid, title, added_at, modified_at) VALUES (?1, ?2, ?3, ?3)");
  auto link = db.prepare("INSERT INTO book_authors(book_id, author_id, role, position) VALUES (?1, 1, 'author', 0)");
  if (!book || !link) die("prepare");
  const std::string now = now_timestamp();
  for (std::int64_t i = 0; i < kAuthorBooks; ++i) {
    book->bind(1, fmt::format("uid{}", i)).bind(2, fmt::format("Book {}", i)).bind(3, now);
    if (!book->run().has_value()) die("book");
    book->reset();
    link->bind(1, db.last_insert_rowid());
    if (!link->run().has_value()) die("link");
    link->reset();
  }
  if (!db.exec("COMMIT").has_value()) die("commit");
}

struct Opened {
  fs::path root;
  bool owned = false;
  std::unique_ptr<Library> library;
  ~Opened() {
    library.reset();
    std::error_code ec;
    if (owned) fs::remove_all(root.parent_path(), ec);
  }
};

void BM_AuthorRename10k(benchmark::State& state) {
  Opened lib;
  lib.root = bench_folder("rename-library", lib.owned);
  if (!fs::exists(lib.root / ".tarnobooks" / "library.sqlite")) make_author_library(lib.root);
  lib.library = open_library(lib.root);
  auto books = author_book_ids_read(lib.library->writer(), {1});
  if (!books || books->size() != kAuthorBooks) die("author books");
  UndoHistory history;
  std::string current = "Ann Writer";
  for (auto _ : state) {
    const std::string next = current == "Ann Writer" ? "Ann Writer Jr" : "Ann Writer";
    auto out = author_rename_store(
        *lib.library, history, *books,
        RenameRequest{1, next, current, std::nullopt, name_fold(next), false, std::nullopt, now_timestamp()});
    if (!out || out->changed.size() != kAuthorBooks) die("rename");
    current = next;
  }
}
BENCHMARK(BM_AuthorRename10k)->Unit(benchmark::kMillisecond)->Iterations(5);

// 100,000 generated books, every fifth with its reading history.
void open_history_library(Opened& lib) {
  lib.root = bench_folder("history-library", lib.owned);
  if (!fs::exists(lib.root / ".tarnobooks" / "library.sqlite")) {
    fs::create_directories(lib.root);
    tarno::bench::GenerateOptions options;
    options.reading_history = true;
    const std::string error = tarno::bench::generate_library(lib.root, options);
    if (!error.empty()) die(error);
  }
  lib.library = open_library(lib.root);
}

// The selection of a bulk change: every tenth book.
std::vector<std::int64_t> every_tenth_book() {
  std::vector<std::int64_t> ids;
  for (std::int64_t id = 7; id <= 100'000; id += 10) ids.push_back(id);
  return ids;
}

void undo_newest(Library& library, std::size_t expected) {
  auto run = tarno::undo::library_undo(library, std::nullopt);
  if (!run) die(run.error().display());
  if (!run->outcome || run->outcome->kind != tarno::undo::UndoOutcome::Kind::applied ||
      run->outcome->changed.size() != expected)
    die(fmt::format("undo: expected {} books undone", expected));
}

MetaEdit tag_added() {
  MetaEdit edit;
  edit.tags_add = {"Bench shelf"};
  return edit;
}

void BM_EditOneBookOf100k(benchmark::State& state) {
  Opened lib;
  open_history_library(lib);
  UndoHistory history;
  int n = 0;
  for (auto _ : state) {
    MetaEdit edit;
    edit.title = fmt::format("Edited title {}", n++);
    auto out = edit_book_as_user(*lib.library, history, UndoAction::edit, {50'000}, edit);
    if (!out || out->changed.size() != 1) die(out ? "edit changed nothing" : out.error().display());
  }
}
BENCHMARK(BM_EditOneBookOf100k)->Unit(benchmark::kMillisecond)->Iterations(50);

void BM_BulkEdit10k(benchmark::State& state) {
  Opened lib;
  open_history_library(lib);
  const auto ids = every_tenth_book();
  for (auto _ : state) {
    auto out = edit_book_as_user(*lib.library, lib.library->undo(), UndoAction::edit, ids, tag_added());
    if (!out || out->changed.size() != ids.size()) die(out ? "bulk edit changed too few" : out.error().display());
    state.PauseTiming();
    undo_newest(*lib.library, ids.size());
    state.ResumeTiming();
  }
}
BENCHMARK(BM_BulkEdit10k)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_UndoBulkEdit10k(benchmark::State& state) {
  Opened lib;
  open_history_library(lib);
  const auto ids = every_tenth_book();
  for (auto _ : state) {
    state.PauseTiming();
    auto out = edit_book_as_user(*lib.library, lib.library->undo(), UndoAction::edit, ids, tag_added());
    if (!out || out->changed.size() != ids.size()) die(out ? "bulk edit changed too few" : out.error().display());
    state.ResumeTiming();
    undo_newest(*lib.library, ids.size());
  }
}
BENCHMARK(BM_UndoBulkEdit10k)->Unit(benchmark::kMillisecond)->Iterations(3);

void trash_all(Library& library, const std::vector<std::int64_t>& ids, bool trash) {
  auto out = books_trash_change(library, library.undo(), ids, trash);
  if (!out || out->changed.size() != ids.size()) die(out ? "trash moved too few" : out.error().display());
}

void BM_Trash10k(benchmark::State& state) {
  Opened lib;
  open_history_library(lib);
  const auto ids = every_tenth_book();
  for (auto _ : state) {
    trash_all(*lib.library, ids, true);
    state.PauseTiming();
    undo_newest(*lib.library, ids.size());
    state.ResumeTiming();
  }
}
BENCHMARK(BM_Trash10k)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_Restore10k(benchmark::State& state) {
  Opened lib;
  open_history_library(lib);
  const auto ids = every_tenth_book();
  for (auto _ : state) {
    state.PauseTiming();
    trash_all(*lib.library, ids, true);
    state.ResumeTiming();
    trash_all(*lib.library, ids, false);
  }
}
BENCHMARK(BM_Restore10k)->Unit(benchmark::kMillisecond)->Iterations(3);

// As the statistics page asks: all time, or one year; built in one read
// transaction and turned into the JSON answer.
void BM_ReadingStats(benchmark::State& state) {
  Opened lib;
  open_history_library(lib);
  tarno::sql::Database& db = lib.library->writer();
  const std::optional<std::int32_t> year =
      state.range(0) == 0 ? std::nullopt : std::optional<std::int32_t>(static_cast<std::int32_t>(state.range(0)));
  std::size_t finished = 0;
  for (auto _ : state) {
    if (!db.exec("BEGIN").has_value()) die("begin");
    auto stats = tarno::reading::reading_stats_build(db, year, BookKind::book);
    if (!stats) die(stats.error().display());
    auto json = tarno::reading::reading_stats_json(*stats);
    benchmark::DoNotOptimize(json);
    if (!db.exec("COMMIT").has_value()) die("commit");
    finished = stats->finished.size();
  }
  state.counters["finished"] = static_cast<double>(finished);
}
BENCHMARK(BM_ReadingStats)->Arg(0)->Arg(2025)->Unit(benchmark::kMillisecond)->Iterations(20);

// The reader's library write for a book with a history: a new locator each
// time, so the reading state and the day's activity are written too.
void BM_SavePosition(benchmark::State& state) {
  Opened lib;
  open_history_library(lib);
  tarno::sql::Database& db = lib.library->writer();
  auto file = db.prepare("SELECT min(id) FROM files WHERE book_id = 50000");
  if (!file || !file->step().value_or(false)) die("file of book 50000");
  const tarno::app::reader::LibraryLink link{file->column_int(0), lib.root, 50'000, std::nullopt};
  int n = 0;
  for (auto _ : state) {
    const std::string locator = fmt::format("epubcfi(/6/{}!/4/2/1:0)", 2 * (++n % 500));
    auto saved = tarno::app::reader::library_position_write(*lib.library, link, locator, (n % 100) / 100.0);
    if (!saved) die(saved.error().display());
  }
}
BENCHMARK(BM_SavePosition)->Unit(benchmark::kMillisecond)->Iterations(200);

}  // namespace

BENCHMARK_MAIN();
