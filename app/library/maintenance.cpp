// Library maintenance: the thread's ticks, the file check and the upkeep.
//
//   tick: lock -> due tasks -> rename journal -> archive snapshot -> status
//         -> unlock -> archive write -> spawn upkeep / file check / pick-up
//
// The file check works in batches: read a batch under the library lock,
// hash its changed files with no lock held, apply under the lock; at the end
// the relink phase finds moved files the same way. A library switch between
// steps makes the next step refuse, which ends the check.

#include "app/library/maintenance.h"
#include "app/library/shared.h"

#include <cstdio>
#include <thread>

#include <fmt/format.h>

#include "app/ipc/app.h"
#include "upkeep/file_check.h"
#include "app/library/maintenance_archive.h"
#include "app/library/pickup.h"
#include "app/library/import_flow.h"
#include "import/relink.h"
#include "opening/rename_journal.h"
#include "app/library/state.h"

namespace tarno::app::library {
namespace store = ::tarno::store;
namespace opening = ::tarno::opening;
namespace upkeep = ::tarno::upkeep;
namespace import = ::tarno::import;
namespace fs = std::filesystem;

namespace {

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
  return ls.with_writer([&](LibraryState::Writer& held) {
    if (embedding_holds_gate(app)) return false;
    if (!held->library || !held->library->writable() || !is_same_path(held->library->root, root)) return false;
    step(*held->library);
    library_status_snapshot(ls, *held);
    return true;
  });
}

void library_file_check_run(ipc::App& app) {
  if (embedding_holds_gate(app)) return;
  auto& ls = app.states().get<LibraryState>();
  if (ls.file_check_running.exchange(true)) return;
  std::optional<fs::path> root;
  if (auto library = ls.current()) root = library->root;
  std::int64_t after = 0;
  while (root) {
    std::optional<store::Result<upkeep::FileCheckBatch>> batch;
    if (!file_check_step(app, *root,
                         [&](store::Library& lib) { batch = upkeep::files_check_batch(lib, after, kFileCheckRows); }) ||
        !*batch)
      break;
    upkeep::files_hash_candidates(**batch);  // no lock held
    std::optional<store::Result<upkeep::FileCheckCounts>> counts;
    if (!file_check_step(app, *root,
                         [&](store::Library& lib) { counts = upkeep::files_hash_results_apply(lib, **batch); }) ||
        !*counts)
      break;
    if ((*counts)->more) {
      after = (*counts)->next_after;
      continue;
    }
    std::optional<store::Result<std::optional<import::RelinkPlan>>> plan;
    if (!file_check_step(app, *root, [&](store::Library& lib) { plan = import::relink_prepare(lib); }) || !*plan ||
        !**plan)
      break;
    auto relinks = import::relink_match(***plan);  // walks and hashes with no lock held
    if (!relinks.empty())
      (void)file_check_step(app, *root, [&](store::Library& lib) { (void)import::relinks_apply(lib, relinks); });
    break;
  }
  ls.with_marks([&](MaintenanceMarks& marks) { marks.last_file_check = ls.clock(); });
  ls.with_writer([&](LibraryState::Writer& held) { library_status_snapshot(ls, *held); });
  ls.file_check_running.store(false);
  library_status_emit(app);
}

bool elapsed_at_least(SteadyTime since, SteadyTime now, std::chrono::seconds gap) {
  return now >= since && now - since >= gap;
}

MaintenanceDue maintenance_due(MaintenanceMarks& marks, SteadyTime now) {
  MaintenanceDue due;
  due.upkeep = elapsed_at_least(marks.last_upkeep, now, kUpkeepEvery);
  if (due.upkeep) marks.last_upkeep = now;
  due.file_check = elapsed_at_least(marks.last_file_check, now, kFileCheckEvery);
  due.pickup = elapsed_at_least(marks.last_pickup, now, marks.pickup_fast ? kPickupFast : kPickupSlow);
  return due;
}

bool archive_due(bool dirty, std::optional<SteadyTime> written_at, SteadyTime now) {
  return dirty && (!written_at || elapsed_at_least(*written_at, now, kArchiveGap));
}

void maintenance_task_spawn(ipc::App& app, MaintenanceTask task) {
  try {
    std::thread([&app, task = std::move(task)] { task(app); }).detach();
  } catch (const std::system_error& e) {
    // The task is due again at a later tick (the upkeep an hour later).
    log_line(fmt::format("library: maintenance task not started: {}", e.what()));
  }
}

void maintenance_tick(ipc::App& app, const TaskSpawner& spawn) {
  auto& ls = app.states().get<LibraryState>();
  const MaintenanceDue due = ls.with_marks([&](MaintenanceMarks& marks) { return maintenance_due(marks, ls.clock()); });
  std::optional<PendingArchive> archive;
  const bool writable = ls.with_writer([&](LibraryState::Writer& held) {
    if (!held->library || !held->library->writable()) return false;
    if (no_exclusive_job(app)) {
      if (auto r = opening::run_rename_jobs(*held->library); !r)
        log_line("rename jobs: " + store::format_library_error(r.error()));
    }
    archive = maintenance_archive_gather(*held->library, ls.clock());
    library_status_snapshot(ls, *held);
    return true;
  });
  if (!writable) return;
  if (archive) maintenance_archive_write(app, *archive);
  if (due.upkeep) spawn(app, library_hourly_upkeep);
  if (due.file_check && !embedding_holds_gate(app)) spawn(app, library_file_check_run);
  if (due.pickup) {
    if (library_jobs_busy(app)) {
      pickup_settling_set(app, std::nullopt);
    } else {
      spawn(app, library_folder_pickup);
    }
  }
}

void library_maintenance_loop(ipc::App& app) {
  for (;;) {
    std::this_thread::sleep_for(kMaintenanceTick);  // restarts after a signal for the time left
    maintenance_tick(app, maintenance_task_spawn);
  }
}

}  // namespace tarno::app::library
