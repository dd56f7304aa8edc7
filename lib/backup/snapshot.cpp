#include "backup/snapshot.h"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

#include "base/time.h"
#include "backup/backup_names.h"
#include "store/fsutil.h"
#include "store/library_settings.h"
#include "schema/schema.h"
#include "store/statement_cache.h"

namespace tarno::backup {
using namespace ::tarno::store;
using namespace ::tarno::schema;
}  // namespace tarno::backup

namespace tarno::backup {

Result<std::int64_t> pragma_int(sql::Database& db, std::string_view name) {
  auto st = prepare_cached(db, "PRAGMA " + std::string(name));
  if (!st) return fail(st.error());
  auto row = st->step();
  if (!row) return fail(sql_error(db, row.error()));
  if (!*row) return fail(LibraryError::internal("no answer to PRAGMA " + std::string(name)));
  return st->column_int(0);
}

Result<sql::Database> backup_connection_open(const std::filesystem::path& path) {
  auto db = sql::Database::open(path.string(), SQLITE_OPEN_READONLY);
  if (!db) {
    // lib/sql closes the failed handle; classify by SQLite's code of that failure.
    return fail(library_error_from_sqlite(SQLITE_CANTOPEN, db.error().message));
  }
  sqlite3_busy_timeout(db->get(), 5000);
  if (auto r = exec_sql(*db, "PRAGMA query_only = ON; PRAGMA trusted_schema = OFF"); !r) return fail(r.error());
  return std::move(*db);
}

Result<void> database_quick_check(sql::Database& db) {
  auto st = db.prepare("PRAGMA quick_check(1)");
  if (!st) return fail(sql_error(db, st.error()));
  auto row = st->step();
  if (!row) return fail(sql_error(db, row.error()));
  if (!*row) return fail(LibraryError::internal("quick check gave no answer"));
  std::string answer = st->column_text(0);
  if (answer != "ok") return fail(LibraryError::corrupt(answer));
  return {};
}

namespace {

Result<void> vacuum_into(sql::Database& db, const std::filesystem::path& path) {
  auto st = db.prepare("VACUUM INTO ?1");
  if (!st) return fail(sql_error(db, st.error()));
  st->bind(1, path.string());
  if (auto r = st->run(); !r) return fail(sql_error(db, r.error()));
  return {};
}

}  // namespace

Result<void> vacuum_into_file(sql::Database& db, const std::filesystem::path& path) {
  auto query_only = pragma_int(db, "query_only");
  if (!query_only) return fail(query_only.error());
  if (*query_only != 1) return vacuum_into(db, path);
  if (auto r = exec_sql(db, "PRAGMA query_only = OFF"); !r) return r;
  auto outcome = vacuum_into(db, path);
  if (auto back = exec_sql(db, "PRAGMA query_only = ON"); !back) return back;
  return outcome;
}

Result<std::int64_t> snapshot_check(const std::filesystem::path& path) {
  auto db = backup_connection_open(path);
  if (!db) return fail(db.error());
  auto app_id = pragma_int(*db, "application_id");
  if (!app_id) return fail(app_id.error());
  if (static_cast<std::int32_t>(*app_id) != static_cast<std::int32_t>(kApplicationId)) return fail(LibraryError::foreign());
  if (auto ok = database_quick_check(*db); !ok) return fail(ok.error());
  return pragma_int(*db, "user_version");
}

Result<void> sidecars_remove(const std::filesystem::path& path) {
  if (auto r = remove_file_if_exists(path.string() + "-wal"); !r) return r;
  return remove_file_if_exists(path.string() + "-shm");
}

Result<std::filesystem::path> database_snapshot_write(sql::Database& db, const std::filesystem::path& folder,
                                                      std::string_view file_name) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return fail(library_error_from_io(ec));
  const std::filesystem::path target = folder / std::string(file_name);
  TempFileGuard temp(folder / partial_temp_name());
  if (auto r = vacuum_into_file(db, temp.path()); !r) return fail(r.error());
  if (auto r = snapshot_check(temp.path()); !r) return fail(r.error());
  int fd = ::open(temp.path().c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(library_error_from_io(errno));
  int rc;
  while ((rc = ::fsync(fd)) != 0 && errno == EINTR) {
  }
  int saved = errno;
  ::close(fd);
  if (rc != 0) return fail(library_error_from_io(saved));
  if (auto r = sidecars_remove(target); !r) return fail(r.error());
  if (::rename(temp.path().c_str(), target.c_str()) != 0) return fail(library_error_from_io(errno));
  temp.release();
  full_fsync_path(folder);
  return target;
}

Result<std::filesystem::path> pre_migration_backup(sql::Database& db, const std::filesystem::path& hidden_folder,
                                                   std::int64_t from_version) {
  const std::filesystem::path folder = hidden_folder / "backups";
  const std::string stem = "pre-migration-v" + std::to_string(from_version) + "-v" +
                           std::to_string(kSchemaVersion) + "-" + backup_time_text(base::now());
  return database_snapshot_write(db, folder, unique_backup_name(folder, stem));
}

}  // namespace tarno::backup
