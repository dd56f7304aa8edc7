// Library maintenance: rename journal ticks and the file check.
//
// The file check works in batches: read a batch under the library lock,
// hash its changed files with no lock held, apply under the lock; at the end
// the relink phase finds moved files the same way. A library switch between
// steps makes the next step refuse, which ends the check.

#include "library/maintenance.h"

#include <cstdio>
#include <thread>

#include <fmt/format.h>

#include "ipc/app.h"
#include "library/file_check.h"
#include "library/import_flow.h"
#include "library/relink.h"
#include "library/rename_journal.h"
#include "library/state.h"

namespace tarno::app::library {
namespace store = ::tarno::library;
namespace fs = std::filesystem;

namespace {

void log_line(const std::string& line) { std::fputs((line + "\n").c_str(), stderr); }

bool embedding_holds_gate(ipc::App& app) {
  auto* gate = app.states().find<ExclusiveJobGate>();
  if (!gate) return false;
  std::lock_guard lock(gate->gate->mutex);
  return gate->gate->kind == ExclusiveGateRecord::kEmbedMetadata && gate->gate->count > 0;
}

bool no_exclusive_job(ipc::App& app) {
  auto* gate = app.states().find<ExclusiveJobGate>();
  if (!gate) return true;
  std::lock_guard lock(gate->gate->mutex);
  return gate->gate->kind == ExclusiveGateRecord::kNoJob || gate->gate->count == 0;
}

}  // namespace

bool file_check_step(ipc::App& app, const fs::path& root, const std::function<void(store::Library&)>& step) {
  if (embedding_holds_gate(app)) return false;
  auto& ls = app.states().get<LibraryState>();
  std::lock_guard lock(ls.mutex);
  if (embedding_holds_gate(app)) return false;
  if (!ls.library || !ls.library->writable() || !is_same_path(ls.library->root, root)) return false;
  step(*ls.library);
  library_status_snapshot(ls);
  return true;
}

void library_file_check_run(ipc::App& app) {
  if (embedding_holds_gate(app)) return;
  auto& ls = app.states().get<LibraryState>();
  if (ls.file_check_running.exchange(true)) return;
  std::optional<fs::path> root;
  {
    std::lock_guard lock(ls.mutex);
    if (ls.library) root = ls.library->root;
  }
  std::int64_t after = 0;
  while (root) {
    std::optional<store::Result<store::FileCheckBatch>> batch;
    if (!file_check_step(app, *root, [&](store::Library& lib) { batch = store::files_check_batch(lib, after, kFileCheckRows); }) ||
        !*batch)
      break;
    store::files_hash_candidates(**batch);  // no lock held
    std::optional<store::Result<store::FileCheckCounts>> counts;
    if (!file_check_step(app, *root, [&](store::Library& lib) { counts = store::files_hash_results_apply(lib, **batch); }) ||
        !*counts)
      break;
    if ((*counts)->more) {
      after = (*counts)->next_after;
      continue;
    }
    std::optional<store::Result<std::optional<store::RelinkPlan>>> plan;
    if (!file_check_step(app, *root, [&](store::Library& lib) { plan = store::relink_prepare(lib); }) || !*plan || !**plan)
      break;
    auto relinks = store::relink_match(***plan);  // walks and hashes with no lock held
    if (!relinks.empty())
      (void)file_check_step(app, *root, [&](store::Library& lib) { (void)store::relinks_apply(lib, relinks); });
    break;
  }
  {
    std::lock_guard lock(ls.mutex);
    ls.last_file_check = std::chrono::steady_clock::now();
    library_status_snapshot(ls);
  }
  ls.file_check_running.store(false);
  library_status_emit(app);
}

void library_maintenance_loop(ipc::App& app) {
  auto& ls = app.states().get<LibraryState>();
  for (;;) {
    std::this_thread::sleep_for(kMaintenanceTick);
    bool check_due = false;
    {
      std::lock_guard lock(ls.mutex);
      if (!ls.library || !ls.library->writable()) continue;
      auto now = std::chrono::steady_clock::now();
      check_due = now >= ls.last_file_check && now - ls.last_file_check >= kFileCheckEvery;
      if (no_exclusive_job(app)) {
        if (auto r = store::run_rename_jobs(*ls.library); !r)
          log_line("rename jobs: " + store::format_library_error(r.error()));
      }
      library_status_snapshot(ls);
    }
    if (check_due && !embedding_holds_gate(app)) {
      try {
        std::thread([&app] { library_file_check_run(app); }).detach();
      } catch (const std::system_error& e) {
        log_line(fmt::format("library: file check not started: {}", e.what()));
      }
    }
  }
}

}  // namespace tarno::app::library
