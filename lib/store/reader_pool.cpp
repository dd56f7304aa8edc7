#include "store/reader_pool.h"

#include <sys/stat.h>

#include "store/library_settings.h"
#include "store/schema_probes.h"
#include "store/sql_functions.h"

namespace tarno::store {

ReaderConnection::ReaderConnection(sql::Database db)
    : db_(std::make_unique<sql::Database>(std::move(db))),
      statements_(std::make_unique<StatementCache>(*db_, kReaderStatementCapacity)) {}

PooledConnection::PooledConnection(ReaderConnection connection, std::shared_ptr<ReaderPool> pool)
    : connection_(std::move(connection)), pool_(std::move(pool)) {}

PooledConnection::~PooledConnection() {
  if (!pool_) return;  // moved from
  sql::Database& db = connection_.db();
  if (db.get() != nullptr && sqlite3_get_autocommit(db.get()) == 0) (void)db.exec("ROLLBACK");
  library_pool_put(*pool_, std::move(connection_));
}

ReaderPool::ReaderPool(std::filesystem::path root)
    : root_(std::move(root)),
      database_path_(root_ / ".tarnobooks" / "library.sqlite"),
      features_(std::make_unique<SchemaFeaturesSlot>()) {}

ReaderPool::~ReaderPool() = default;

std::optional<ReaderPool::RowCacheEntry> ReaderPool::row_cache_get() {
  std::lock_guard guard(row_cache_mutex_);
  return row_cache_;
}

void ReaderPool::row_cache_set(std::optional<RowCacheEntry> entry) {
  std::lock_guard guard(row_cache_mutex_);
  row_cache_ = std::move(entry);
}

std::size_t ReaderPool::open_count() {
  std::lock_guard guard(lock_);
  return open_count_;
}

std::shared_ptr<ReaderPool> library_pool_new(std::filesystem::path root) {
  return std::make_shared<ReaderPool>(std::move(root));
}

Result<sql::Database> open_reader_connection(const std::filesystem::path& database_path) {
  struct stat st {};
  if (::stat(database_path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return fail(LibraryError::not_a_library());
  auto db = sql::Database::open(database_path.string(), SQLITE_OPEN_READONLY);
  if (!db) return fail(library_error_from_sqlite(SQLITE_CANTOPEN, db.error().message));
  if (int rc = sqlite3_busy_timeout(db->get(), 5000); rc != SQLITE_OK) {
    return fail(library_error_from_sqlite(db->get()));
  }
  auto pragmas = exec_sql(*db,
                          "PRAGMA query_only = ON; PRAGMA trusted_schema = OFF; PRAGMA cache_size = -16384; "
                          "PRAGMA temp_store = MEMORY");
  if (!pragmas) return fail(pragmas.error());
  if (auto r = sql_functions_register(*db); !r) return fail(r.error());
  return std::move(*db);
}

Result<PooledConnection> library_pool_get(const std::shared_ptr<ReaderPool>& pool, std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  std::unique_lock guard(pool->lock_);
  for (;;) {
    if (!pool->idle_.empty()) {
      ReaderConnection connection = std::move(pool->idle_.back());
      pool->idle_.pop_back();
      guard.unlock();
      return PooledConnection(std::move(connection), pool);
    }
    if (pool->open_count_ < ReaderPool::kMaxConnections) {
      ++pool->open_count_;
      guard.unlock();
      auto db = open_reader_connection(pool->database_path_);
      if (db) return PooledConnection(ReaderConnection(std::move(*db)), pool);
      guard.lock();
      --pool->open_count_;
      pool->returned_.notify_one();
      return fail(db.error());
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return fail(LibraryError::busy());
    pool->returned_.wait_for(guard, deadline - now);
  }
}

void library_pool_put(ReaderPool& pool, ReaderConnection connection) {
  std::lock_guard guard(pool.lock_);
  pool.idle_.push_back(std::move(connection));
  pool.returned_.notify_one();
}

}  // namespace tarno::store
