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

namespace {

Result<std::string> quick_check_answer(sql::Database& db) {
  auto st = db.prepare("PRAGMA quick_check(1)");
  if (!st) return fail(sql_error(db, st.error()));
  auto row = st->step();
  if (!row) return fail(sql_error(db, row.error()));
  if (!*row) return fail(LibraryError::internal("quick check gave no answer"));
  return st->column_text(0);
}

// A full-text table keeps its index layout cached per connection, and the
// check reads that cache as it is: after another connection rewrote the
// index, a connection that last read it earlier sees blobs that are gone and
// reports damage that is not there. Reading one row of each such table in
// the check's own read transaction loads the current layout first.
Result<void> full_text_layouts_load(sql::Database& db) {
  auto st =
      db.prepare("SELECT name FROM sqlite_schema WHERE type = 'table' AND sql LIKE 'CREATE VIRTUAL TABLE%USING fts5%'");
  if (!st) return fail(sql_error(db, st.error()));
  std::vector<std::string> names;
  for (;;) {
    auto row = st->step();
    if (!row) return fail(sql_error(db, row.error()));
    if (!*row) break;
    names.push_back(st->column_text(0));
  }
  for (const std::string& name : names) {
    std::string quoted;
    for (char c : name) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    auto touch = db.prepare("SELECT rowid FROM \"" + quoted + "\" LIMIT 1");
    if (!touch) return fail(sql_error(db, touch.error()));
    if (auto row = touch->step(); !row) return fail(sql_error(db, row.error()));
  }
  return {};
}

Result<std::string> checked_in_one_read(sql::Database& db) {
  if (auto r = full_text_layouts_load(db); !r) return fail(r.error());
  return quick_check_answer(db);
}

}  // namespace

Result<void> database_quick_check(sql::Database& db) {
  // One read transaction, so no write lands between loading and checking.
  const bool own_transaction = sqlite3_get_autocommit(db.get()) != 0;
  if (own_transaction) {
    if (auto r = exec_sql(db, "BEGIN"); !r) return fail(r.error());
  }
  auto answer = checked_in_one_read(db);
  if (own_transaction) (void)exec_sql(db, "COMMIT");
  if (!answer) return fail(answer.error());
  if (*answer != "ok") return fail(LibraryError::corrupt(*answer));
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
  if (static_cast<std::int32_t>(*app_id) != static_cast<std::int32_t>(kApplicationId))
    return fail(LibraryError::foreign());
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
  const std::string stem = "pre-migration-v" + std::to_string(from_version) + "-v" + std::to_string(kSchemaVersion) +
                           "-" + backup_time_text(base::now());
  return database_snapshot_write(db, folder, unique_backup_name(folder, stem));
}

}  // namespace tarno::backup
