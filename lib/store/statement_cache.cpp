// Invariants:
//   1. Every statement held idle sits in `lru_` exactly once and has exactly
//      one `index_` entry pointing at it; `lru_.size() <= capacity_`.
//   2. A statement is reset before it is held, so a held statement keeps no
//      read transaction open.
#include "store/statement_cache.h"

#include <cassert>

#include "store/library_settings.h"

namespace tarno::store {
namespace {

constexpr const char* kClientKey = "tarno.statement_cache";

}  // namespace

StatementCache::StatementCache(sql::Database& db, std::size_t capacity) : db_(db), capacity_(capacity) {
  sqlite3_set_clientdata(db_.get(), kClientKey, this, nullptr);
}

StatementCache::~StatementCache() {
  if (db_.get() != nullptr) sqlite3_set_clientdata(db_.get(), kClientKey, nullptr, nullptr);
}

sql::Statement StatementCache::take(const std::string& text) {
  auto it = index_.find(text);
  if (it == index_.end()) return {};
  Position at = it->second;
  index_.erase(it);
  sql::Statement st = std::move(at->statement);
  lru_.erase(at);
  return st;
}

void StatementCache::give_back(std::string text, sql::Statement statement) {
  if (capacity_ == 0) return;  // dropped: finalised
  statement.reset();
  while (lru_.size() >= capacity_) evict_oldest();
  lru_.push_front(Entry{std::move(text), std::move(statement)});
  index_.emplace(lru_.front().text, lru_.begin());
  assert(lru_.size() == index_.size());
}

void StatementCache::evict_oldest() {
  Position oldest = std::prev(lru_.end());
  auto [from, to] = index_.equal_range(oldest->text);
  for (auto it = from; it != to; ++it) {
    if (it->second == oldest) {
      index_.erase(it);
      break;
    }
  }
  lru_.erase(oldest);  // finalises the statement
  ++evictions_;
}

CachedStatement::~CachedStatement() {
  if (cache_ != nullptr && get() != nullptr) cache_->give_back(std::move(text_), std::move(*this));
}

Result<CachedStatement> prepare_cached(sql::Database& db, std::string_view text) {
  auto* cache = static_cast<StatementCache*>(sqlite3_get_clientdata(db.get(), kClientKey));
  std::string key(text);
  if (cache != nullptr) {
    sql::Statement st = cache->take(key);
    if (st.get() != nullptr) return CachedStatement(std::move(st), cache, std::move(key));
  }
  auto st = db.prepare(text);
  if (!st) return fail(sql_error(db, st.error()));
  return CachedStatement(std::move(*st), cache, std::move(key));
}

}  // namespace tarno::store
