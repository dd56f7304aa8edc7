#include "opening/store_open.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <memory>

#include "records/book_paths.h"
#include "store/fsutil.h"
#include "store/library_settings.h"
#include "store/lock.h"
#include "schema/migration.h"
#include "schema/tally_fill.h"
#include "store/beside.h"
#include "opening/recovery.h"
#include "schema/schema.h"
#include "backup/snapshot.h"
#include "store/sql_functions.h"
#include "store/time_text.h"

namespace tarno::opening {
using namespace ::tarno::store;
using namespace ::tarno::schema;
using namespace ::tarno::backup;
using namespace ::tarno::records;
}  // namespace tarno::opening

namespace tarno::opening {
namespace {

struct Probe {
  std::int64_t application_id = 0;
  std::int64_t user_version = 0;
  std::int64_t objects = 0;
};

void tidy_hidden_folder(const std::filesystem::path& hidden) {
  (void)temp_files_sweep(hidden, 0);
  (void)temp_files_sweep(hidden / "backups", 0);
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(hidden / "covers", ec)) {
    (void)temp_files_sweep(entry.path(), 0);
  }
  const std::filesystem::path trash = hidden / "trash";
  if (DIR* dir = ::opendir(trash.c_str())) {
    while (dirent* e = ::readdir(dir)) {
      std::string_view name = e->d_name;
      if (name != "." && name != "..") ::unlink((trash / e->d_name).c_str());
    }
    ::closedir(dir);
    ::rmdir(trash.c_str());
  }
}

Result<Probe> probe_database(const std::filesystem::path& path) {
  auto db = sql::Database::open(path.string(), SQLITE_OPEN_READONLY);
  if (!db) return fail(library_error_from_sqlite(SQLITE_CANTOPEN, db.error().message));
  sqlite3_busy_timeout(db->get(), 5000);
  Probe probe;
  auto app = pragma_int(*db, "application_id");
  if (!app) return fail(app.error());
  probe.application_id = static_cast<std::int32_t>(*app);
  auto version = pragma_int(*db, "user_version");
  if (!version) return fail(version.error());
  probe.user_version = *version;
  auto objects = db->prepare("SELECT count(*) FROM sqlite_master");
  if (!objects) return fail(sql_error(*db, objects.error()));
  auto row = objects->step();
  if (!row) return fail(sql_error(*db, row.error()));
  probe.objects = objects->column_int(0);
  return probe;
}

Result<void> first_open(sql::Database& db, const std::string& app_version, const std::optional<LibraryNames>& names) {
  if (auto b = exec_sql(db, "BEGIN DEFERRED"); !b) return b;
  auto body = [&]() -> Result<void> {
    auto uid = db.prepare("SELECT value FROM meta WHERE key = 'library_uid'");
    if (!uid) return fail(sql_error(db, uid.error()));
    auto row = uid->step();
    if (!row) return fail(sql_error(db, row.error()));
    if (!*row) {
      auto meta = db.prepare(
          "INSERT INTO meta(key, value) VALUES ('library_uid', ?1), ('created_at', ?2), ('created_by_app', ?3)");
      if (!meta) return fail(sql_error(db, meta.error()));
      meta->bind(1, random_hex(16)).bind(2, now_timestamp()).bind(3, app_version);
      if (auto r = meta->run(); !r) return fail(sql_error(db, r.error()));
      if (auto r = exec_sql(db, "INSERT OR IGNORE INTO settings(key, value) VALUES ('keep_in_order', '1')"); !r) {
        return r;
      }
    }
    if (names) {
      auto st = db.prepare(
          "INSERT OR IGNORE INTO settings(key, value) VALUES ('unknown_author_name', ?1), ('untitled_name', ?2)");
      if (!st) return fail(sql_error(db, st.error()));
      st->bind(1, names->unknown_author).bind(2, names->untitled);
      if (auto r = st->run(); !r) return fail(sql_error(db, r.error()));
    }
    auto last = db.prepare(
        "INSERT INTO meta(key, value) VALUES ('last_app_version', ?1)\n"
        "ON CONFLICT(key) DO UPDATE SET value = excluded.value");
    if (!last) return fail(sql_error(db, last.error()));
    last->bind(1, app_version);
    if (auto r = last->run(); !r) return fail(sql_error(db, r.error()));
    return exec_sql(db, "COMMIT");
  };
  auto outcome = body();
  if (!outcome && sqlite3_get_autocommit(db.get()) == 0) (void)db.exec("ROLLBACK");
  return outcome;
}

constexpr std::string_view kFoldSetting = "path_keys_fold";

// The rule the stored keys were made by: "0" exact case; a missing row means
// keys made before the rule was recorded, which always folded case.
Result<bool> stored_fold_rule(sql::Database& db, bool& recorded) {
  auto stored = library_setting_read(db, kFoldSetting);
  if (!stored) return fail(stored.error());
  recorded = stored->has_value();
  return !*stored || **stored != "0";
}

// File keys fold letter case exactly where the library's volume does; a
// library found on a volume of the other kind than its keys were made for
// is re-keyed once, in one transaction.
Result<void> path_keys_rule_apply(Library& library) {
  sql::Database& db = library.writer();
  const bool fold = volume_folds_case(library.root);
  bool recorded = false;
  auto stored = stored_fold_rule(db, recorded);
  if (!stored) return fail(stored.error());
  if (recorded && *stored == fold) {
    path_keys_fold_set(db, fold);
    return {};
  }
  if (auto begun = exec_sql(db, "BEGIN IMMEDIATE"); !begun) return begun;
  auto done =
      path_keys_rekey(db, fold).and_then([&] { return library_setting_write(db, kFoldSetting, fold ? "1" : "0"); });
  if (done) done = exec_sql(db, "COMMIT");
  if (!done) {
    if (sqlite3_get_autocommit(db.get()) == 0) (void)db.exec("ROLLBACK");
    path_keys_fold_set(db, *stored);
  }
  return done;
}

Result<std::unique_ptr<Library>> open_read_only(const std::filesystem::path& root, const LibraryOpenOptions& options,
                                                std::int64_t version) {
  const std::filesystem::path path = root / ".tarnobooks" / "library.sqlite";
  auto db = sql::Database::open(path.string(), SQLITE_OPEN_READONLY);
  if (!db) return fail(library_error_from_sqlite(SQLITE_CANTOPEN, db.error().message));
  sqlite3_busy_timeout(db->get(), 5000);
  if (auto r = exec_sql(*db, "PRAGMA query_only = ON; PRAGMA trusted_schema = OFF"); !r) return fail(r.error());
  if (version == 0) return fail(LibraryError::not_a_library());
  auto library = std::make_unique<Library>(root, options.app_version, std::move(*db));
  library->read_only = version > kSchemaVersion ? ReadOnlyState::newer_schema : ReadOnlyState::requested;
  library->schema_version = version;
  library->known_version = kSchemaVersion;
  read_placeholder_names(*library);
  bool recorded = false;
  if (auto fold = stored_fold_rule(library->writer(), recorded)) path_keys_fold_set(library->writer(), *fold);
  return library;
}

// Below this many books the kept sidebar counts are made during the open;
// above it the count takes longer than an open may, and is made beside the
// writer while the readers count from the rows.
constexpr std::int64_t kTallyBesideFrom = 5'000;

TallyFill tally_fill_for(sql::Database& db) {
  auto st = db.prepare("SELECT count(*) FROM books");
  if (!st || !st->step().value_or(false)) return TallyFill::now;
  return st->column_int(0) >= kTallyBesideFrom ? TallyFill::later : TallyFill::now;
}

// The connection the pending counts are made on, in the read transaction of
// their snapshot; none when it cannot be had (logged: the readers go on
// counting from the rows and the next open tries again).
std::shared_ptr<sql::Database> tally_snapshot_take(const std::filesystem::path& database) {
  auto own = sql::Database::open(database.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_URI);
  if (!own) {
    std::fprintf(stderr, "sidebar counts: %s\n", own.error().message.c_str());
    return nullptr;
  }
  auto shared = std::make_shared<sql::Database>(std::move(*own));
  auto ready = writer_pragmas_apply(*shared);
  if (ready) ready = sql_functions_register(*shared);
  if (ready) ready = sort_language_apply(*shared);
  if (ready) ready = tally_snapshot_begin(*shared);
  if (!ready) {
    std::fprintf(stderr, "sidebar counts: %s\n", ready.error().display().c_str());
    return nullptr;
  }
  return shared;
}

int tally_beside_progress(void* stop) { return static_cast<const std::atomic<bool>*>(stop)->load() ? 1 : 0; }

// Counts the snapshot and adds the result, off the open's path; a closing
// handle interrupts it, leaving the counts pending for the next open.
void tally_count_beside(Library& library, std::shared_ptr<sql::Database> own) {
  const bool started = library_beside_start(library, [own](const std::atomic<bool>& stop) {
    sqlite3_progress_handler(own->get(), 1000, &tally_beside_progress,
                             const_cast<void*>(static_cast<const void*>(&stop)));
    auto counted = tally_snapshot_count(*own);
    Result<bool> applied = counted ? tally_fresh_apply(*own) : Result<bool>(fail(counted.error()));
    if (!applied && !stop.load()) std::fprintf(stderr, "sidebar counts: %s\n", applied.error().display().c_str());
    sqlite3_progress_handler(own->get(), 0, nullptr, nullptr);
  });
  if (!started) std::fprintf(stderr, "sidebar counts: no thread to count them\n");
}

Result<std::unique_ptr<Library>> open_writable(const std::filesystem::path& root, const LibraryOpenOptions& options,
                                               const std::optional<LibraryNames>& names, std::int64_t version,
                                               std::shared_ptr<SharedLibraryLock> lock) {
  const std::filesystem::path hidden = root / ".tarnobooks";
  auto db = sql::Database::open((hidden / "library.sqlite").string(),
                                SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI);
  if (!db) return fail(library_error_from_sqlite(SQLITE_CANTOPEN, db.error().message));
  if (auto r = writer_pragmas_apply(*db); !r) return fail(r.error());
  if (auto r = sql_functions_register(*db); !r) return fail(r.error());
  if (version >= 1 && version < kSchemaVersion) {
    if (auto r = database_quick_check(*db); !r) return fail(r.error());
    if (auto r = pre_migration_backup(*db, hidden, version); !r) return fail(r.error());
  }
  if (version < kSchemaVersion) {
    if (auto r = schema_migrate(*db, version, migration_steps()); !r) return fail(r.error());
  }
  auto pending = library_indexes_ensure(*db, tally_fill_for(*db));
  if (!pending) return fail(pending.error());
  // The snapshot is taken before the writer's next write, which the
  // triggers already count.
  auto tally_own = *pending ? tally_snapshot_take(hidden / "library.sqlite") : nullptr;
  if (auto r = sort_language_apply(*db); !r) return fail(r.error());
  if (auto r = sort_keys_refresh(*db); !r) return fail(r.error());

  auto library = std::make_unique<Library>(root, options.app_version, std::move(*db));
  library->schema_version = kSchemaVersion;
  library->known_version = kSchemaVersion;
  library->lock = std::move(lock);
  struct stat st {};
  library->archive_needs_writing =
      (version >= 1 && version < kSchemaVersion) || ::stat((hidden / "metadata.json.gz").c_str(), &st) != 0;
  if (auto r = first_open(library->writer(), options.app_version, names); !r) return fail(r.error());
  if (auto r = path_keys_rule_apply(*library); !r) return fail(r.error());
  read_placeholder_names(*library);
  if (auto r = rename_jobs_recover(*library); !r) return fail(r.error());
  if (auto r = interrupted_jobs_mark(*library); !r) return fail(r.error());
  if (auto r = aside_recover(library->writer(), root); !r) {
    std::fprintf(stderr, "set-aside copies: %s\n", r.error().display().c_str());
  }
  stray_copies_remove(*library);
  if (tally_own) tally_count_beside(*library, std::move(tally_own));
  return library;
}

}  // namespace

Result<void> writer_pragmas_apply(sql::Database& db) {
  if (sqlite3_busy_timeout(db.get(), 5000) != SQLITE_OK) return fail(library_error_from_sqlite(db.get()));
  // Without a stable plan SQLite re-compiles a cached statement whenever a
  // newly bound value might change its plan, which costs more than the plan
  // gains for the per-book statements run thousands of times in one change.
  if (sqlite3_db_config(db.get(), SQLITE_DBCONFIG_ENABLE_QPSG, 1, nullptr) != SQLITE_OK) {
    return fail(library_error_from_sqlite(db.get()));
  }
  return exec_sql(db,
                  "PRAGMA journal_mode = WAL; PRAGMA synchronous = FULL; PRAGMA foreign_keys = ON; "
                  "PRAGMA recursive_triggers = ON; PRAGMA trusted_schema = OFF; PRAGMA cache_size = -16384; "
                  "PRAGMA fullfsync = ON; PRAGMA checkpoint_fullfsync = ON");
}

bool has_library_db(const std::filesystem::path& folder) {
  struct stat st {};
  return ::stat((folder / ".tarnobooks" / "library.sqlite").c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

Result<std::unique_ptr<Library>> library_store_open(const std::filesystem::path& root,
                                                    const LibraryOpenOptions& options,
                                                    const std::optional<LibraryNames>& names) {
  using Mode = LibraryOpenOptions::Mode;
  const std::filesystem::path hidden = root / ".tarnobooks";
  const std::filesystem::path database = hidden / "library.sqlite";
  std::shared_ptr<SharedLibraryLock> lock;
  if (options.mode != Mode::read_only) {
    auto held = library_lock_acquire(hidden / "library.lock", options.mode == Mode::take_over, options.app_version);
    if (!held) return fail(held.error());
    lock = std::make_shared<SharedLibraryLock>(std::move(*held));
    tidy_hidden_folder(hidden);
  }
  struct stat st {};
  std::int64_t version = 0;
  if (::stat(database.c_str(), &st) != 0) {
    if (options.mode == Mode::read_only) return fail(LibraryError::not_a_library());
  } else {
    auto probe = probe_database(database);
    if (!probe) return fail(probe.error());
    if (probe->application_id != 0 || probe->user_version != 0) {
      if (probe->application_id != static_cast<std::int32_t>(kApplicationId)) return fail(LibraryError::foreign());
    } else if (probe->objects != 0) {
      return fail(LibraryError::foreign());
    }
    version = probe->user_version;
    if (options.mode == Mode::read_only || version > kSchemaVersion) {
      lock.reset();  // a newer schema is never held
      return open_read_only(root, options, version);
    }
  }
  return open_writable(root, options, names, version, std::move(lock));
}

Result<std::unique_ptr<Library>> library_create_at(const std::filesystem::path& folder,
                                                   const LibraryOpenOptions& options,
                                                   const std::optional<LibraryNames>& names, bool allow_non_empty) {
  struct stat st {};
  if (::stat(folder.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) return fail(LibraryError::invalid("not a folder"));
  if (options.mode == LibraryOpenOptions::Mode::read_only) return fail(LibraryError::read_only());
  if (!allow_non_empty && !has_library_db(folder) && !folder_is_empty(folder)) return fail(LibraryError::not_empty());
  std::error_code ec;
  std::filesystem::create_directories(folder / ".tarnobooks" / "backups", ec);
  if (ec) return fail(library_error_from_io(ec));
  return library_store_open(folder, options, names);
}

void library_creation_undo(const std::filesystem::path& folder, bool keep_hidden, bool keep_backups,
                           bool keep_archive) {
  const std::filesystem::path hidden = folder / ".tarnobooks";
  for (const char* name :
       {"library.sqlite", "library.sqlite-wal", "library.sqlite-shm", "library.sqlite-journal", "library.lock"}) {
    ::unlink((hidden / name).c_str());
  }
  if (!keep_archive) ::unlink((hidden / "metadata.json.gz").c_str());
  if (!keep_backups) ::rmdir((hidden / "backups").c_str());
  if (!keep_hidden) ::rmdir(hidden.c_str());
}

Result<std::int64_t> live_book_count(Library& library) {
  auto st = library.writer().prepare("SELECT count(*) FROM books WHERE trashed_at IS NULL");
  if (!st) return fail(sql_error(library.writer(), st.error()));
  auto row = st->step();
  if (!row) return fail(sql_error(library.writer(), row.error()));
  return st->column_int(0);
}

}  // namespace tarno::opening
