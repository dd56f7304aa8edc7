// Invariants:
//   1. The memo hangs on its connection as client data and is freed with it.
//   2. An entry is used only when the connection's data version equals the
//      one read before its count ran and again after it finished.
//   3. At most kCountMemoEntries entries; the least recently used goes first.
#include "store/count_memo.h"

#include <algorithm>
#include <list>

#include "store/statement_cache.h"

namespace tarno::store {
namespace {

constexpr const char* kClientKey = "tarno.count_memo";

struct Entry {
  std::string key;
  std::int64_t version = 0;
  std::int64_t count = 0;
};

using Memo = std::list<Entry>;  // front: most recently used

Memo& memo_of(sql::Database& db) {
  auto* memo = static_cast<Memo*>(sqlite3_get_clientdata(db.get(), kClientKey));
  if (memo == nullptr) {
    memo = new Memo();
    sqlite3_set_clientdata(db.get(), kClientKey, memo, [](void* p) { delete static_cast<Memo*>(p); });
  }
  return *memo;
}

Result<std::int64_t> data_version(sql::Database& db) {
  auto st = prepare_cached(db, "PRAGMA data_version");
  if (!st) return fail(st.error());
  auto row = st->step();
  if (!row) return fail(library_error_from_sql(db.get(), row.error()));
  if (!*row) return fail(LibraryError::internal("data_version returned no row"));
  return st->column_int(0);
}

}  // namespace

Result<std::int64_t> count_remembered(sql::Database& db, const std::string& key,
                                      const std::function<Result<std::int64_t>()>& count) {
  if (sqlite3_db_readonly(db.get(), "main") != 1) return count();
  auto before = data_version(db);
  if (!before) return fail(before.error());
  Memo& memo = memo_of(db);
  const auto found = std::find_if(memo.begin(), memo.end(), [&](const Entry& e) { return e.key == key; });
  if (found != memo.end()) {
    if (found->version == *before) {
      memo.splice(memo.begin(), memo, found);
      return memo.front().count;
    }
    memo.erase(found);
  }
  auto counted = count();
  if (!counted) return counted;
  auto after = data_version(db);
  if (!after) return fail(after.error());
  if (*after != *before) return counted;
  memo.push_front(Entry{key, *before, *counted});
  if (memo.size() > kCountMemoEntries) memo.pop_back();
  return counted;
}

void count_memo_forget(sql::Database& db) {
  if (auto* memo = static_cast<Memo*>(sqlite3_get_clientdata(db.get(), kClientKey))) memo->clear();
}

}  // namespace tarno::store
