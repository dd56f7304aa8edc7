#include "library/statement_cache.h"

#include "library/library_settings.h"

namespace tarno::library {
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
  auto it = idle_.find(text);
  if (it == idle_.end() || it->second.empty()) return {};
  sql::Statement st = std::move(it->second.back());
  it->second.pop_back();
  --held_;
  return st;
}

void StatementCache::give_back(std::string text, sql::Statement statement) {
  if (held_ >= capacity_) return;  // dropped: finalised
  statement.reset();
  idle_[std::move(text)].push_back(std::move(statement));
  ++held_;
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

}  // namespace tarno::library
