// Prepared statements kept per connection and keyed by their SQL text, so
// frequent statements (and the triggers they compile) are prepared once.
// A connection gets a cache by attaching one (the Library does for its
// writer, the reader pool for each reader); prepare_cached on a connection
// without one prepares afresh. A full cache finalises its least recently
// used statement to make room, so it never holds more than its capacity.
//
//   auto st = prepare_cached(db, "SELECT ...");   // reset and returned when dropped
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <string>
#include <string_view>

#include "store/error.h"
#include "sql/sql.h"

namespace tarno::store {

class StatementCache {
 public:
  // Attaches to `db`; REQUIRES: destroyed before `db` closes (it detaches).
  StatementCache(sql::Database& db, std::size_t capacity);
  ~StatementCache();
  StatementCache(const StatementCache&) = delete;
  StatementCache& operator=(const StatementCache&) = delete;

  sql::Statement take(const std::string& text);  // empty when none is cached
  // Keeps the statement as the most recently used; when the cache is full the
  // least recently used one is finalised first.
  void give_back(std::string text, sql::Statement statement);

  std::size_t size() const { return lru_.size(); }
  std::size_t capacity() const { return capacity_; }
  // Statements finalised to make room, over the cache's life.
  std::uint64_t evictions() const { return evictions_; }

 private:
  struct Entry {
    std::string text;
    sql::Statement statement;
  };
  using Position = std::list<Entry>::iterator;

  void evict_oldest();

  sql::Database& db_;
  std::size_t capacity_;
  std::uint64_t evictions_ = 0;
  std::list<Entry> lru_;  // front: most recently given back
  std::multimap<std::string, Position, std::less<>> index_;
};

// A statement that goes back to its connection's cache when dropped.
class CachedStatement : public sql::Statement {
 public:
  CachedStatement(sql::Statement statement, StatementCache* cache, std::string text)
      : sql::Statement(std::move(statement)), cache_(cache), text_(std::move(text)) {}
  ~CachedStatement();
  CachedStatement(CachedStatement&& other) noexcept = default;
  CachedStatement& operator=(CachedStatement&&) = delete;

 private:
  StatementCache* cache_;
  std::string text_;
};

// Errors: the converted SQLite failure of the prepare.
[[nodiscard]] Result<CachedStatement> prepare_cached(sql::Database& db, std::string_view text);

}  // namespace tarno::store
