// Prepared statements kept per connection and keyed by their SQL text, so
// frequent statements (and the triggers they compile) are prepared once.
// A connection gets a cache by attaching one (the Library does for its
// writer); prepare_cached on a connection without one prepares afresh.
//
//   auto st = prepare_cached(db, "SELECT ...");   // reset and returned when dropped
#pragma once

#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "library/error.h"
#include "sql/sql.h"

namespace tarno::library {

class StatementCache {
 public:
  // Attaches to `db`; REQUIRES: destroyed before `db` closes (it detaches).
  StatementCache(sql::Database& db, std::size_t capacity);
  ~StatementCache();
  StatementCache(const StatementCache&) = delete;
  StatementCache& operator=(const StatementCache&) = delete;

  sql::Statement take(const std::string& text);  // empty when none is cached
  void give_back(std::string text, sql::Statement statement);

 private:
  sql::Database& db_;
  std::size_t capacity_;
  std::size_t held_ = 0;
  std::map<std::string, std::vector<sql::Statement>, std::less<>> idle_;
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

}  // namespace tarno::library
