#include "edit/tag_merge.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "records/book_meta.h"
#include "store/library.h"
#include "store/library_settings.h"
#include "store/statement_cache.h"
#include "store/time_text.h"

namespace tarno::edit {
using namespace ::tarno::book;
using namespace ::tarno::store;
using namespace ::tarno::records;
}  // namespace tarno::edit

namespace tarno::edit {
namespace {

constexpr std::size_t kMaxTags = 10000;

// One transaction over all books: drop the merged tags, add the target,
// stamp the change. Stands in for the general bulk book edit for this one
// kind of change.
Result<void> retag_books(sql::Database& db, const std::vector<std::int64_t>& books,
                         const std::vector<std::int64_t>& removed, std::int64_t target) {
  if (auto b = exec_sql(db, "BEGIN"); !b) return b;
  auto body = [&]() -> Result<void> {
    const std::string removed_json = nlohmann::json(removed).dump();
    const std::string now = now_timestamp();
    for (std::int64_t book : books) {
      auto drop = prepare_cached(db, "DELETE FROM book_tags WHERE book_id = ?1 AND tag_id IN (SELECT value FROM json_each(?2))");
      if (!drop) return fail(drop.error());
      drop->bind(1, book).bind(2, removed_json);
      if (auto r = drop->run(); !r) return fail(sql_error(db, r.error()));
      auto add = prepare_cached(db, "INSERT OR IGNORE INTO book_tags(book_id, tag_id) VALUES (?1, ?2)");
      if (!add) return fail(add.error());
      add->bind(1, book).bind(2, target);
      if (auto r = add->run(); !r) return fail(sql_error(db, r.error()));
      auto stamp = prepare_cached(db, "UPDATE books SET modified_at = ?2, revision = revision + 1 WHERE id = ?1");
      if (!stamp) return fail(stamp.error());
      stamp->bind(1, book).bind(2, now);
      if (auto r = stamp->run(); !r) return fail(sql_error(db, r.error()));
      if (auto r = record_provenance(db, book, "tags", "user"); !r) return r;
    }
    return exec_sql(db, "COMMIT");
  };
  auto outcome = body();
  if (!outcome && sqlite3_get_autocommit(db.get()) == 0) (void)db.exec("ROLLBACK");
  return outcome;
}

}  // namespace

Result<std::string> tag_name_read(sql::Database& db, std::int64_t tag_id) {
  auto st = prepare_cached(db, "SELECT name FROM tags WHERE id = ?1");
  if (!st) return fail(st.error());
  st->bind(1, tag_id);
  auto row = st->step();
  if (!row) return fail(sql_error(db, row.error()));
  if (!*row) return fail(LibraryError::invalid("no such tag"));
  return st->column_text(0);
}

Result<std::vector<std::int64_t>> books_with_tags(sql::Database& db, const std::vector<std::int64_t>& tag_ids) {
  auto st = prepare_cached(db,
                           "SELECT DISTINCT book_id FROM book_tags\n"
                           "WHERE tag_id IN (SELECT value FROM json_each(?1)) ORDER BY book_id");
  if (!st) return fail(st.error());
  st->bind(1, nlohmann::json(tag_ids).dump());
  std::vector<std::int64_t> ids;
  for (;;) {
    auto row = st->step();
    if (!row) return fail(sql_error(db, row.error()));
    if (!*row) break;
    ids.push_back(st->column_int(0));
  }
  return ids;
}

Result<std::vector<std::int64_t>> tags_merge_into(Library& library, std::string_view /*origin*/,
                                                  const std::vector<std::int64_t>& tag_ids, std::int64_t target_id) {
  if (auto w = library.require_writable(); !w) return fail(w.error());
  if (tag_ids.size() > kMaxTags) return fail(LibraryError::invalid("too many tags"));
  std::vector<std::int64_t> ids = tag_ids;
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  ids.erase(std::remove(ids.begin(), ids.end(), target_id), ids.end());
  sql::Database& db = library.writer();
  if (auto target = tag_name_read(db, target_id); !target) return fail(target.error());
  for (std::int64_t id : ids) {
    if (auto name = tag_name_read(db, id); !name) return fail(name.error());
  }
  auto books = books_with_tags(db, ids);
  if (!books) return fail(books.error());
  if (books->empty()) return std::vector<std::int64_t>();
  if (auto r = retag_books(db, *books, ids, target_id); !r) return fail(r.error());
  return std::move(*books);
}

}  // namespace tarno::edit
