#include "edit/embed_rows.h"

#include <array>
#include <cassert>
#include <unordered_set>

#include "base/ascii.h"
#include "book/formats.h"
#include "store/library_settings.h"
#include "store/statement_cache.h"

namespace tarno::edit {
using namespace ::tarno::book;
using namespace ::tarno::store;
}  // namespace tarno::edit

namespace tarno::edit {
namespace {

void count_file(EmbedCandidates& out, std::int64_t book_id, std::int64_t file_id, std::string_view format, bool missing,
                bool drm) {
  ++out.total;
  if (missing) {
    ++out.missing;
  } else if (drm) {
    ++out.drm;
  } else if (format_meta_writable(format)) {
    ++out.writable;
    out.files.emplace_back(book_id, file_id);
  } else {
    ++out.unsupported;
  }
}

}  // namespace

bool format_meta_writable(std::string_view format) { return book::book_format_writable(format); }

Result<EmbedCandidates> embed_candidates_read(sql::Database& db, const std::vector<std::int64_t>& book_ids,
                                              bool only_one_file, std::int64_t file_id) {
  auto st = prepare_cached(db,
                           "SELECT f.id, f.format, f.missing, f.drm FROM files f JOIN books b ON b.id = f.book_id\n"
                           "WHERE f.book_id = ?1 AND b.trashed_at IS NULL ORDER BY f.id");
  if (!st) return fail(st.error());
  EmbedCandidates out;
  std::unordered_set<std::int64_t> books_seen;
  std::unordered_set<std::int64_t> files_seen;
  for (std::int64_t book_id : book_ids) {
    if (!books_seen.insert(book_id).second) continue;
    st->reset();
    st->bind(1, book_id);
    for (;;) {
      auto row = st->step();
      if (!row) return fail(sql_error(db, row.error()));
      if (!*row) break;
      const std::int64_t id = st->column_int(0);
      if (only_one_file && id != file_id) continue;
      if (!files_seen.insert(id).second) continue;
      count_file(out, book_id, id, st->column_text(1), st->column_int(2) != 0, st->column_int(3) != 0);
    }
  }
  assert(out.total == out.writable + out.drm + out.unsupported + out.missing);
  return out;
}

}  // namespace tarno::edit
