// Time of the undoable book edits on generated libraries: one author rename
// that touches 10,000 books (row update, every book's revision, match key
// and provenance, snapshots before and after, one undo entry), and a title
// edit of one book in a library of 100,000 books.
#include <cstdlib>
#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "generate.h"
#include "edit/edit.h"
#include "edit/name_rename.h"
#include "records/names.h"
#include "opening/store_open.h"
#include "store/time_text.h"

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
  if (!db.exec("INSERT INTO authors(id, name, name_key) VALUES (1, 'Ann Writer', 'ann writer')").has_value()) die("author");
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
    auto out = author_rename_store(*lib.library, history, *books,
                                   RenameRequest{1, next, current, std::nullopt, name_fold(next), false,
                                                 std::nullopt, now_timestamp()});
    if (!out || out->changed.size() != kAuthorBooks) die("rename");
    current = next;
  }
}
BENCHMARK(BM_AuthorRename10k)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_EditOneBookOf100k(benchmark::State& state) {
  Opened lib;
  lib.root = bench_folder("edit-library", lib.owned);
  if (!fs::exists(lib.root / ".tarnobooks" / "library.sqlite")) {
    fs::create_directories(lib.root);
    const std::string error = tarno::bench::generate_library(lib.root, {});
    if (!error.empty()) die(error);
  }
  lib.library = open_library(lib.root);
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

}  // namespace

BENCHMARK_MAIN();
