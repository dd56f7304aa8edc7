// Median times of the book commands as the main window calls them: the
// request is JSON text, parsed, dispatched by name through the command
// table, answered on the runtime's pools and written back as JSON text.
// Names carry "window", "search", "facets", "details", "position" and
// "library_status"; those ending in "_cold" time the first call after a
// change to the library, the figure the budgets are for.
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>

#include <benchmark/benchmark.h>

#include "generate.h"
#include "app/ipc/app.h"
#include "app/ipc/recording_shell.h"
#include "store/library.h"
#include "app/library/state.h"
#include "store/beside.h"
#include "opening/store_open.h"
#include "app/shell/dispatch.h"

namespace {

namespace fs = std::filesystem;
using namespace tarno;
using Json = nlohmann::json;

struct Fixture {
  fs::path dir;
  bool owned = false;
  app::ipc::RecordingShell shell;
  app::ipc::App app{shell, [](const std::string&) {}};
  std::int64_t books = 100'000;
  std::int64_t some_id = 1;

  Fixture() {
    if (const char* n = std::getenv("TB_BENCH_BOOKS")) books = std::atoll(n);
    if (const char* kept = std::getenv("TB_BENCH_DIR")) {
      dir = fs::path(kept) / ("books-library-" + std::to_string(books));
    } else {
      std::string pattern = (fs::temp_directory_path() / "tb-books-bench-XXXXXX").string();
      dir = ::mkdtemp(pattern.data());
      owned = true;
    }
    if (!fs::exists(dir / ".tarnobooks" / "library.sqlite")) {
      fs::create_directories(dir);
      bench::GenerateOptions options;
      options.books = books;
      if (std::string error = bench::generate_library(dir, options); !error.empty()) {
        std::fprintf(stderr, "generate: %s\n", error.c_str());
        std::abort();
      }
    }
    auto opened = opening::library_store_open(dir, {"bench", store::LibraryOpenOptions::Mode::normal}, std::nullopt);
    if (!opened) {
      std::fprintf(stderr, "open: %s\n", opened.error().display().c_str());
      std::abort();
    }
    // Counts a library lacks are made beside the open; the timings are of
    // the library with them.
    store::library_beside_wait(**opened, false);
    auto state = std::make_shared<app::library::LibraryState>();
    (void)state->writer().install(std::move(*opened), dir);
    app.states().add(state);
    some_id = call("books_ids", R"({"query":{},"offset":50000,"limit":1})")[0].get<std::int64_t>();
  }
  ~Fixture() {
    (void)app.states().get<app::library::LibraryState>().writer().take_library();
    std::error_code ec;
    if (owned) fs::remove_all(dir, ec);
  }

  // One call as the page makes it: JSON text in, JSON text out.
  std::string call_text(const std::string& name, const std::string& body) {
    std::promise<std::string> done;
    auto answer = done.get_future();
    app::ipc::Invocation inv;
    inv.app = &app;
    inv.window = "main";
    inv.name = name;
    inv.body = Json::parse(body);
    inv.responder = app::ipc::Responder([&done](bool ok, Json value) {
      std::string text = value.dump();
      if (!ok) text.insert(text.begin(), '!');
      done.set_value(std::move(text));
    });
    app::shell::handle_command(std::move(inv));
    return answer.get();
  }
  // A small edit committed by the writer, as the window's own edits are:
  // the next read sees a new snapshot, with no count remembered from before.
  void change() {
    auto held = app.states().get<app::library::LibraryState>().writer();
    auto done = held->library->writer().exec("UPDATE books SET favourite = 1 - favourite WHERE id = " +
                                             std::to_string(some_id));
    if (!done) {
      std::fprintf(stderr, "change failed: %s\n", done.error().message.c_str());
      std::abort();
    }
  }
  Json call(const std::string& name, const std::string& body) {
    std::string text = call_text(name, body);
    if (!text.empty() && text[0] == '!') {
      std::fprintf(stderr, "%s failed: %s\n", name.c_str(), text.c_str());
      std::abort();
    }
    return Json::parse(text);
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void run(benchmark::State& state, const std::string& name, const std::string& body) {
  Fixture& f = fixture();
  (void)f.call(name, body);  // warm: statements prepared, collator built
  for (auto _ : state) {
    std::string out = f.call_text(name, body);
    benchmark::DoNotOptimize(out);
    if (!out.empty() && out[0] == '!') {
      state.SkipWithError(out.c_str());
      break;
    }
  }
}

// The first call after a change to the library: nothing the readers
// remembered of the earlier snapshot helps. This is the figure the budgets
// hold for; the change itself (a commit, flushed) is not timed, and its
// flush bounds the iterations.
void run_cold(benchmark::State& state, const std::string& name, const std::string& body) {
  Fixture& f = fixture();
  (void)f.call(name, body);
  for (auto _ : state) {
    state.PauseTiming();
    f.change();
    state.ResumeTiming();
    std::string out = f.call_text(name, body);
    benchmark::DoNotOptimize(out);
    if (!out.empty() && out[0] == '!') {
      state.SkipWithError(out.c_str());
      break;
    }
  }
}

constexpr const char* kSorts[] = {"title", "author", "series", "added", "last_read", "rating", "custom"};

// Args: sort index, 0 = first page / 1 = last page.
void BM_window(benchmark::State& state) {
  Fixture& f = fixture();
  const std::string sort = kSorts[state.range(0)];
  const std::int64_t offset = state.range(1) ? f.books - 100 : 0;
  state.SetLabel(sort + (state.range(1) ? " last" : " first"));
  run(state, "books_window",
      R"({"query":{"sort":")" + sort + R"("},"offset":)" + std::to_string(offset) + R"(,"limit":100})");
}
BENCHMARK(BM_window)->ArgsProduct({{0, 1, 2, 3, 4, 5, 6}, {0, 1}})->Unit(benchmark::kMillisecond);

void BM_window_search(benchmark::State& state) {
  const std::string text = state.range(0) == 0 ? "love" : "the";
  state.SetLabel(text);
  run(state, "books_window", R"({"query":{"search":")" + text + R"("},"offset":0,"limit":100})");
}
BENCHMARK(BM_window_search)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Name("BM_search");

void BM_window_search_cold(benchmark::State& state) {
  const std::string text = state.range(0) == 0 ? "love" : "the";
  state.SetLabel(text);
  run_cold(state, "books_window", R"({"query":{"search":")" + text + R"("},"offset":0,"limit":100})");
}
BENCHMARK(BM_window_search_cold)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Name("BM_search_cold")->Iterations(20);

void BM_facets(benchmark::State& state) { run(state, "books_facets", "{}"); }
BENCHMARK(BM_facets)->Unit(benchmark::kMillisecond);

void BM_facets_cold(benchmark::State& state) { run_cold(state, "books_facets", "{}"); }
BENCHMARK(BM_facets_cold)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_facets_totals(benchmark::State& state) { run(state, "books_totals", "{}"); }
BENCHMARK(BM_facets_totals)->Unit(benchmark::kMillisecond);

void BM_details(benchmark::State& state) {
  run(state, "books_details", R"({"id":)" + std::to_string(fixture().some_id) + "}");
}
BENCHMARK(BM_details)->Unit(benchmark::kMillisecond);

// Args: sort index (title, author, series).
void BM_position(benchmark::State& state) {
  const std::string sort = kSorts[state.range(0)];
  state.SetLabel(sort);
  run(state, "books_position", R"({"query":{"sort":")" + sort + R"("},"prefix":"m"})");
}
BENCHMARK(BM_position)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

void BM_position_cold(benchmark::State& state) {
  const std::string sort = kSorts[state.range(0)];
  state.SetLabel(sort);
  run_cold(state, "books_position", R"({"query":{"sort":")" + sort + R"("},"prefix":"m"})");
}
BENCHMARK(BM_position_cold)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(20);

// The status the window asks for on every focus; answered from memory.
void BM_library_status(benchmark::State& state) { run(state, "library_status", "{}"); }
BENCHMARK(BM_library_status)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
