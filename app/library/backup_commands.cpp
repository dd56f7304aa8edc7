// Backup listing, manual copies and the restore.
//
// Restore:
//   gate -> (lock) refusals -> stage: VACUUM INTO restoring/library.sqlite,
//   migrate, quick check -> keep the live database as pre-restore -> online
//   backup into the live database (busy: 50 ms, 200 times) -> staging removed
//   -> WAL, damage mark cleared, start-up steps -> status -> (unlock) events
//
// Invariants:
//  1. Nothing of the live database changes before the staged copy passed its
//     checks; a failure up to the online backup leaves it as it was.
//  2. The staging folder is removed on every path that made it.

#include "app/library/backup_commands.h"
#include "app/library/shared.h"

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>

#include "base/time.h"
#include "app/ipc/app.h"
#include "backup/backup_names.h"
#include "app/library/import_flow.h"
#include "app/library/job_gate.h"
#include "store/library.h"
#include "store/library_settings.h"
#include "schema/migration.h"
#include "schema/migration_steps.h"
#include "opening/recovery.h"
#include "schema/schema.h"
#include "backup/snapshot.h"
#include "store/sql_functions.h"
#include "app/library/state.h"

namespace tarno::app::library {
namespace store = ::tarno::store;
namespace schema = ::tarno::schema;
namespace backup = ::tarno::backup;
namespace opening = ::tarno::opening;
namespace fs = std::filesystem;
using Json = nlohmann::json;
using ipc::IpcError;
using Fail = tl::unexpected<IpcError>;

namespace {

// Removes the staging folder when dropped.
struct StagingFolder {
  fs::path path;
  ~StagingFolder() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

// The backup read-only, copied through the engine into the staging folder,
// brought to this schema and checked. Answers the staged connection.
store::Result<sql::Database> stage_copy(const fs::path& backup, const fs::path& staged, std::int64_t version) {
  {
    auto source = backup::backup_connection_open(backup);
    if (!source) return store::fail(source.error());
    if (auto r = backup::vacuum_into_file(*source, staged); !r) return store::fail(r.error());
  }
  auto db = sql::Database::open(staged.string(), SQLITE_OPEN_READWRITE);
  if (!db) return store::fail(store::library_error_from_sqlite(SQLITE_CANTOPEN, db.error().message));
  if (auto r = store::exec_sql(*db, "PRAGMA trusted_schema = OFF; PRAGMA journal_mode = DELETE"); !r)
    return store::fail(r.error());
  if (auto r = store::sql_functions_register(*db); !r) return store::fail(r.error());
  if (version < schema::kSchemaVersion) {
    if (auto r = schema::schema_migrate(*db, version, schema::migration_steps()); !r) return store::fail(r.error());
  }
  if (auto r = backup::database_quick_check(*db); !r) return store::fail(r.error());
  return std::move(*db);
}

// Keeps the live database among the backups; a database the engine cannot
// copy (damaged) is copied file by file.
store::Result<void> keep_live_copy(store::Library& lib, const std::string& restoring) {
  if (lib.writable()) {
    auto made = backup::backup_library(lib, backup::BackupKind::pre_restore, restoring);
    if (!made) return store::fail(made.error());
    return {};
  }
  const fs::path folder = lib.backups_folder();
  std::string stem =
      std::string(backup::backup_kind_prefix(backup::BackupKind::pre_restore)) + backup::backup_time_text(base::now());
  std::string name = backup::unique_backup_name(folder, stem);
  if (backup::database_snapshot_write(lib.writer(), folder, name)) {
    backup::backups_prune(folder, restoring);
    return {};
  }
  std::error_code ec;
  fs::create_directories(folder, ec);
  fs::copy_file(lib.database_path(), folder / name, fs::copy_options::overwrite_existing, ec);
  if (ec) return store::fail(store::library_error_from_io(ec));
  fs::path wal = lib.database_path().string() + "-wal";
  if (fs::exists(wal, ec)) fs::copy_file(wal, folder / (name + "-wal"), fs::copy_options::overwrite_existing, ec);
  if (ec) return store::fail(store::library_error_from_io(ec));
  backup::backups_prune(folder, restoring);
  return {};
}

// All pages of the staged database into the live one in one step.
store::Result<void> online_copy(sql::Database& live, sql::Database& staged) {
  sqlite3_backup* backup = sqlite3_backup_init(live.get(), "main", staged.get(), "main");
  if (!backup) return store::fail(store::library_error_from_sqlite(live.get()));
  int rc = SQLITE_OK;
  for (int attempt = 0; attempt < kRestoreAttempts; ++attempt) {
    rc = sqlite3_backup_step(backup, -1);
    if (rc != SQLITE_BUSY && rc != SQLITE_LOCKED) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(kRestoreRetryMs));
  }
  sqlite3_backup_finish(backup);
  if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED) return store::fail(store::LibraryError::busy());
  if (rc != SQLITE_DONE) return store::fail(store::library_error_from_sqlite(rc, sqlite3_errstr(rc)));
  return {};
}

// The restored database's start-up steps on the open handle.
void after_restore(store::Library& lib) {
  (void)lib.writer().exec("PRAGMA journal_mode = WAL");
  if (lib.read_only == store::ReadOnlyState::reason) {
    lib.read_only = store::ReadOnlyState::writable;
    lib.read_only_reason.clear();
    (void)lib.writer().exec("PRAGMA query_only = OFF");
  }
  store::read_placeholder_names(lib);
  (void)opening::rename_jobs_recover(lib);
  (void)opening::interrupted_jobs_mark(lib);
  lib.archive_needs_writing = true;
}

store::Result<void> restore_locked(store::Library& lib, const std::string& name) {
  bool damaged = lib.read_only == store::ReadOnlyState::reason;
  // Writing without the library lock could race another instance.
  if ((!lib.writable() && !damaged) || !lib.lock) return store::fail(store::LibraryError::read_only());
  if (!backup_name_acceptable(name)) return store::fail(store::LibraryError::backup_not_found());
  const fs::path backup = lib.backups_folder() / name;
  struct stat st {};
  if (::lstat(backup.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    return store::fail(store::LibraryError::backup_not_found());
  auto version = backup::snapshot_check(backup);
  if (!version) return store::fail(version.error());
  if (*version > lib.known_version) return store::fail(store::LibraryError::newer_version(*version, lib.known_version));

  StagingFolder staging{lib.hidden_folder() / "restoring"};
  std::error_code ec;
  fs::remove_all(staging.path, ec);
  fs::create_directories(staging.path, ec);
  if (ec) return store::fail(store::library_error_from_io(ec));
  auto staged = stage_copy(backup, staging.path / "library.sqlite", *version);
  if (!staged) return store::fail(staged.error());
  if (auto r = keep_live_copy(lib, name); !r) return r;
  if (damaged) (void)lib.writer().exec("PRAGMA query_only = OFF");
  if (auto r = online_copy(lib.writer(), *staged); !r) {
    if (damaged) (void)lib.writer().exec("PRAGMA query_only = ON");
    return r;
  }
  after_restore(lib);
  return {};
}

}  // namespace

Json backup_entry_json(const backup::BackupInfo& info) {
  Json out{{"name", info.name},
           {"kind", backup::backup_kind_word(info.kind)},
           {"createdAt", info.created_at},
           {"sizeBytes", info.size_bytes}};
  if (info.book_count) out["bookCount"] = *info.book_count;
  return out;
}

bool backup_name_acceptable(std::string_view name) {
  if (name.empty() || name.front() == '.' || name.find('/') != std::string_view::npos ||
      name.find('\\') != std::string_view::npos || name.find('\0') != std::string_view::npos)
    return false;
  return backup::backup_name_parse(name).has_value();
}

tl::expected<std::vector<backup::BackupInfo>, IpcError> backups_list_run(ipc::App& app) {
  auto& ls = app.states().get<LibraryState>();
  auto held = ls.writer();
  if (!held->library) return Fail(no_library_error());
  return backup::backups_list(held->library->backups_folder());
}

tl::expected<backup::BackupInfo, IpcError> backup_create_run(ipc::App& app) {
  auto& ls = app.states().get<LibraryState>();
  auto held = ls.writer();
  if (!held->library) return Fail(no_library_error());
  auto made = backup::backup_library(*held->library, backup::BackupKind::manual, std::nullopt);
  library_status_snapshot(ls, *held);
  if (!made) return Fail(from_store(made.error()));
  return *made;
}

tl::expected<LibraryStatus, IpcError> backup_restore_run(ipc::App& app, const std::string& name) {
  auto hold = exclusive_job_enter(app.states().get<ExclusiveJobGate>(), ExclusiveGateRecord::kLibraryOperation);
  if (!hold) return Fail(hold.error());
  auto& ls = app.states().get<LibraryState>();
  {
    auto held = ls.writer();
    if (!held->library) return Fail(no_library_error());
    auto restored = restore_locked(*held->library, name);
    library_status_snapshot(ls, *held);
    if (!restored) return Fail(from_store(restored.error()));
  }
  library_status_emit(app);
  library_invalidated_emit(app);
  return library_status_current(ls);
}

}  // namespace tarno::app::library
