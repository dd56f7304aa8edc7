// Read-only connections to an open library's database, lent one borrower at
// a time: at most four, opened lazily, reused most-recently-returned first;
// a borrower waits up to 30 seconds for one ("library.busy"). A returned
// connection is rolled back first when a transaction was left open. Each
// connection keeps its own cache of 16 prepared statements (prepare_cached).
//
//   auto conn = library_pool_get(library.pool());
//   if (!conn) return fail(conn.error());
//   auto st = conn->db().prepare("SELECT count(*) FROM books");
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "store/error.h"
#include "store/statement_cache.h"
#include "sql/sql.h"

namespace tarno::store {

class ReaderPool;
class SchemaFeaturesSlot;  // library/schema_probes.h

inline constexpr std::size_t kReaderStatementCapacity = 16;

// One reader connection with its statement cache attached. The database sits
// behind a pointer so that its address, which the cache keeps, survives moves;
// the cache is declared last so that its statements are finalised before the
// connection closes.
class ReaderConnection {
 public:
  explicit ReaderConnection(sql::Database db);
  ReaderConnection(ReaderConnection&&) noexcept = default;
  ReaderConnection& operator=(ReaderConnection&&) = delete;

  sql::Database& db() { return *db_; }
  StatementCache& statements() { return *statements_; }

 private:
  std::unique_ptr<sql::Database> db_;
  std::unique_ptr<StatementCache> statements_;
};

// A reader connection on loan; dropping it gives the connection back.
class PooledConnection {
 public:
  PooledConnection(ReaderConnection connection, std::shared_ptr<ReaderPool> pool);
  ~PooledConnection();
  PooledConnection(PooledConnection&&) noexcept = default;
  PooledConnection& operator=(PooledConnection&&) = delete;
  PooledConnection(const PooledConnection&) = delete;
  PooledConnection& operator=(const PooledConnection&) = delete;

  sql::Database& db() { return connection_.db(); }
  StatementCache& statements() { return connection_.statements(); }

 private:
  ReaderConnection connection_;
  std::shared_ptr<ReaderPool> pool_;
};

class ReaderPool {
 public:
  static constexpr std::size_t kMaxConnections = 4;

  explicit ReaderPool(std::filesystem::path root);
  ~ReaderPool();

  const std::filesystem::path& root() const { return root_; }
  const std::filesystem::path& database_path() const { return database_path_; }
  std::size_t open_count();

  // Which optional schema parts the library has; probed once by its first user.
  SchemaFeaturesSlot& features() { return *features_; }

  // One cached value of the book query code, keyed by a text it chooses.
  struct RowCacheEntry {
    std::string key;
    std::shared_ptr<const void> value;
  };
  std::optional<RowCacheEntry> row_cache_get();
  void row_cache_set(std::optional<RowCacheEntry> entry);

 private:
  friend Result<PooledConnection> library_pool_get(const std::shared_ptr<ReaderPool>&, std::chrono::milliseconds);
  friend void library_pool_put(ReaderPool& pool, ReaderConnection connection);

  std::filesystem::path root_;
  std::filesystem::path database_path_;
  std::mutex lock_;  // guards idle_ and open_count_
  std::condition_variable returned_;
  std::vector<ReaderConnection> idle_;  // a stack: the last returned is lent first
  std::size_t open_count_ = 0;
  std::unique_ptr<SchemaFeaturesSlot> features_;
  std::mutex row_cache_mutex_;
  std::optional<RowCacheEntry> row_cache_;
};

// Touches no file.
[[nodiscard]] std::shared_ptr<ReaderPool> library_pool_new(std::filesystem::path root);
// Lends a connection, opening one when fewer than four exist, else waits up
// to `wait` (30 s in production). Errors: "library.busy", "library.not_a_library"
// (no database file), or the converted SQLite failure of the open.
[[nodiscard]] Result<PooledConnection> library_pool_get(const std::shared_ptr<ReaderPool>& pool,
                                                        std::chrono::milliseconds wait = std::chrono::seconds(30));
void library_pool_put(ReaderPool& pool, ReaderConnection connection);

// Opens `database_path` as a reader: read-only, busy timeout 5000 ms,
// query_only, trusted_schema OFF, 16 MiB cache, temp store in memory, the
// library's SQL functions.
[[nodiscard]] Result<sql::Database> open_reader_connection(const std::filesystem::path& database_path);

}  // namespace tarno::store
