// The hourly upkeep run.
//
//   upkeep turn -> (writer turn) root, pool, uid -> integrity check
//     +-- damaged: mark the library damaged (if still open), send status, end
//     +-- failed: log, end
//     +-- ok: today's backup (unless made already) -> prune -> listed?
//           -> cover cache sweep when due -> record the sweep
//
// Invariants:
//  1. Runs never overlap: the upkeep turn is held for the whole run.
//  2. The writer turn is held only to copy what the run needs and to record
//     its outcome; the check, the backup and the sweep run without it.
//  3. The cover sweep runs only when today's backup is in place, so a damaged
//     or failing library never drives deletions in the shared cache.

#include <algorithm>
#include "app/library/shared.h"
#include <cstdio>
#include <mutex>
#include <unordered_set>

#include <fmt/format.h>

#include "base/time.h"
#include "app/ipc/app.h"
#include "app/ipc/app_state.h"
#include "backup/backups.h"
#include "store/calendar.h"
#include "store/library_settings.h"
#include "app/library/maintenance.h"
#include "store/reader_pool.h"
#include "backup/snapshot.h"
#include "app/library/state.h"
#include "meta/cover_sweep.h"

namespace tarno::app::library {
namespace store = ::tarno::store;
namespace backup = ::tarno::backup;
namespace fs = std::filesystem;

namespace {

struct UpkeepStart {
  fs::path root;
  fs::path backups;
  std::shared_ptr<store::ReaderPool> pool;
  std::string uid;
  bool sweep_due = false;
};

std::optional<UpkeepStart> upkeep_start(LibraryState& ls) {
  const SteadyTime now = ls.clock();
  const MaintenanceMarks marks = ls.with_marks([&](MaintenanceMarks& kept) {
    kept.last_upkeep = now;
    return kept;
  });
  return ls.with_writer([&](LibraryState::Writer& held) -> std::optional<UpkeepStart> {
    if (!held->library) return std::nullopt;
    UpkeepStart start;
    start.root = held->library->root;
    start.sweep_due = !marks.cover_sweep_library || !is_same_path(*marks.cover_sweep_library, start.root) ||
                      (marks.cover_sweep_at && elapsed_at_least(*marks.cover_sweep_at, now, kCoverSweepEvery));
    if (!held->library->writable()) return std::nullopt;
    auto uid = store::read_library_uid(held->library->writer());
    if (!uid || uid->empty()) return std::nullopt;
    start.backups = held->library->backups_folder();
    start.pool = held->library->pool();
    start.uid = std::move(*uid);
    return start;
  });
}

void mark_damaged(ipc::App& app, const fs::path& root, const std::string& message) {
  auto& ls = app.states().get<LibraryState>();
  {
    ls.with_writer([&](LibraryState::Writer& held) {
      if (held->library && is_same_path(held->library->root, root))
        store::library_set_read_only(*held->library, message);
      library_status_snapshot(ls, *held);
    });
  }
  library_status_emit(app);
}

// Integrity check and today's backup; true when today's backup is in place.
bool daily_backup(ipc::App& app, const UpkeepStart& start) {
  const std::string name = store::daily_backup_name(base::now());
  std::error_code ec;
  const bool exists = fs::exists(start.backups / name, ec) && !ec;
  auto conn = store::library_pool_get(start.pool);
  if (!conn) {
    log_line("upkeep: " + store::format_library_error(conn.error()));
    return false;
  }
  if (auto checked = backup::database_quick_check(conn->db()); !checked) {
    if (checked.error().kind == store::LibraryErrorKind::corrupt) {
      std::string line = checked.error().detail;
      std::replace(line.begin(), line.end(), '\n', ' ');  // one diagnostic, one line
      log_line("the library index is damaged: " + line);
      mark_damaged(app, start.root, checked.error().detail);
    } else {
      log_line("upkeep: " + store::format_library_error(checked.error()));
    }
    return false;
  }
  if (exists) return true;
  if (auto written = backup::database_snapshot_write(conn->db(), start.backups, name); !written) {
    log_line("upkeep: " + store::format_library_error(written.error()));
    return false;
  }
  backup::backups_prune(start.backups, std::nullopt);
  auto listed = backup::backup_info_find(start.backups, name);
  if (!listed) {
    log_line("upkeep: " + store::format_library_error(listed.error()));
    return false;
  }
  log_line("daily backup: " + listed->name);
  return true;
}

store::Result<std::vector<std::string>> keys_in_use(const std::shared_ptr<store::ReaderPool>& pool) {
  auto conn = store::library_pool_get(pool);
  if (!conn) return store::fail(conn.error());
  sql::Database& db = conn->db();
  auto st = db.prepare("SELECT sha256 FROM files UNION SELECT cover FROM books WHERE cover IS NOT NULL");
  if (!st) return store::fail(store::sql_error(db, st.error()));
  std::vector<std::string> keys;
  for (;;) {
    auto row = st->step();
    if (!row) return store::fail(store::sql_error(db, row.error()));
    if (!*row) break;
    keys.push_back(st->column_text(0));
  }
  return keys;
}

void cover_cache_sweep_run(ipc::App& app, const UpkeepStart& start) {
  auto* app_state = app.states().find<ipc::AppState>();
  if (!app_state || app_state->cover_cache_dir.empty()) {
    log_line("cover cache: no cover cache folder");
    return;
  }
  auto keys = keys_in_use(start.pool);
  if (!keys) {
    log_line("cover cache: " + store::format_library_error(keys.error()));
    return;
  }
  auto report = meta::cover_cache_sweep(app_state->cover_cache_dir, start.uid, *keys, base::now(),
                                        [](const std::string& line) { log_line("cover cache: " + line); });
  if (!report) {
    log_line("cover cache: not swept (the library lists are unreadable)");
  } else if (report->removed_files > 0) {
    log_line(fmt::format("cover cache: removed {} files, {} bytes", report->removed_files, report->removed_bytes));
  }
}

}  // namespace

void library_hourly_upkeep(ipc::App& app) {
  auto& ls = app.states().get<LibraryState>();
  auto upkeep = ls.upkeep_turn();
  std::optional<UpkeepStart> start = upkeep_start(ls);
  if (!start) return;
  if (!daily_backup(app, *start) || !start->sweep_due) return;
  cover_cache_sweep_run(app, *start);
  const SteadyTime swept = ls.clock();
  ls.with_marks([&](MaintenanceMarks& marks) {
    marks.cover_sweep_library = start->root;
    marks.cover_sweep_at = swept;
  });
}

}  // namespace tarno::app::library
