#include "edit/tag_merge.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "store/library.h"
#include "store/library_settings.h"
#include "store/statement_cache.h"

namespace tarno::edit {
using namespace ::tarno::book;
using namespace ::tarno::store;
using namespace ::tarno::records;
}  // namespace tarno::edit

namespace tarno::edit {
namespace {

constexpr std::size_t kMaxTags = 10000;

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

Result<EditOutcome> tags_merge_into(Library& library, UndoHistory& history, UndoAction origin,
                                    const std::vector<std::int64_t>& tag_ids, std::int64_t target_id) {
  if (auto w = library.require_writable(); !w) return fail(w.error());
  if (tag_ids.size() > kMaxTags) return fail(LibraryError::invalid("too many tags"));
  std::vector<std::int64_t> ids = tag_ids;
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  ids.erase(std::remove(ids.begin(), ids.end(), target_id), ids.end());
  sql::Database& db = library.writer();
  auto target = tag_name_read(db, target_id);
  if (!target) return fail(target.error());
  MetaEdit edit;
  edit.tags_add.push_back(std::move(*target));
  for (std::int64_t id : ids) {
    auto name = tag_name_read(db, id);
    if (!name) return fail(name.error());
    edit.tags_remove.push_back(std::move(*name));
  }
  auto books = books_with_tags(db, ids);
  if (!books) return fail(books.error());
  if (books->empty()) return EditOutcome{};
  // The one edit transaction of the library: an undo entry under `origin`,
  // provenance, revisions, the archive mark and the changed books.
  return edit_book_as_user(library, history, origin, *books, edit);
}

}  // namespace tarno::edit
