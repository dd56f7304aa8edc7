#include "edit/embed_after.h"

#include <array>
#include <fstream>
#include <functional>
#include <system_error>

#include "edit/cover_files.h"
#include "store/fsutil.h"
#include "store/library_settings.h"
#include "store/statement_cache.h"
#include "store/time_text.h"
#include "records/undo.h"

namespace tarno::edit {
using namespace ::tarno::book;
using namespace ::tarno::store;
using namespace ::tarno::records;
}  // namespace tarno::edit

namespace tarno::edit {
namespace {

// Reads at most `limit` + 1 bytes, so that a file that grew after it was
// looked at is noticed; none on a read error.
std::optional<std::string> read_bounded(const std::filesystem::path& path, std::uint64_t limit) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes(limit + 1, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (in.bad()) return std::nullopt;
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  return bytes;
}

// One file-row change and, when it touched exactly one row, the book's
// stamp, in one transaction; none (rolled back) when no row matched.
Result<std::optional<std::int64_t>> stamp_after_file_change(
    Library& library, std::int64_t book_id, const std::function<Result<int>(sql::Database&)>& change_file) {
  if (auto w = library.require_writable(); !w) return fail(w.error());
  const std::string now = now_timestamp();
  sql::Database& db = library.writer();
  std::optional<std::int64_t> revision;
  auto work = [&]() -> Result<void> {
    auto changed = change_file(db);
    if (!changed) return fail(changed.error());
    if (*changed != 1) return {};
    auto stamp = prepare_cached(db, "UPDATE books SET modified_at = ?2, revision = revision + 1 WHERE id = ?1");
    if (!stamp) return fail(stamp.error());
    stamp->bind(1, book_id).bind(2, now);
    if (auto r = stamp->run(); !r) return fail(sql_error(db, r.error()));
    auto current = book_revision_get(db, book_id);
    if (!current) return fail(current.error());
    revision = *current;
    return {};
  };
  // Nothing matched: roll back rather than commit an empty transaction, so
  // the connection is left exactly as it was.
  if (auto begun = db.exec("BEGIN"); !begun) return fail(sql_error(db, begun.error()));
  Result<void> result = work();
  if (result && revision) {
    if (auto committed = db.exec("COMMIT"); !committed) result = fail(sql_error(db, committed.error()));
  }
  if (!sqlite3_get_autocommit(db.get())) (void)db.exec("ROLLBACK");
  if (!result) return fail(result.error());
  return revision;
}

}  // namespace

std::optional<CoverBytes> cover_bytes_for_embed(const std::filesystem::path& root, std::string_view key) {
  const std::optional<CoverFile> file = find_cover_file(root, key);
  if (!file) return std::nullopt;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file->path, ec)) return std::nullopt;
  const std::uintmax_t size = std::filesystem::file_size(file->path, ec);
  if (ec || size > kEmbedCoverMaxBytes) return std::nullopt;
  std::optional<std::string> bytes = read_bounded(file->path, kEmbedCoverMaxBytes);
  if (!bytes || bytes->size() > kEmbedCoverMaxBytes) return std::nullopt;
  auto media_type = image_mime_of(*bytes);
  if (!media_type) return std::nullopt;
  return CoverBytes{std::move(*bytes), std::move(*media_type)};
}

Result<std::optional<std::int64_t>> file_hash_update(Library& library, std::int64_t file_id, std::int64_t book_id,
                                                     std::string_view expected_sha256, std::string_view expected_path,
                                                     const FileWriteFacts& facts) {
  auto change = [&](sql::Database& db) -> Result<int> {
    auto st =
        prepare_cached(db,
                       "UPDATE files SET sha256 = ?2, size = ?3, mtime_ms = ?4, changed_size = NULL,\n"
                       "  changed_mtime_ms = NULL, missing = 0, has_cover = CASE WHEN ?5 THEN 1 ELSE has_cover END\n"
                       "WHERE id = ?1 AND book_id = ?6 AND sha256 = ?7 AND path = ?8");
    if (!st) return fail(st.error());
    st->bind(1, file_id).bind(2, facts.sha256).bind(3, facts.size).bind(4, facts.mtime_ms);
    st->bind(5, facts.cover_written ? 1 : 0).bind(6, book_id).bind(7, expected_sha256).bind(8, expected_path);
    if (auto r = st->run(); !r) return fail(sql_error(db, r.error()));
    return db.changes();
  };
  auto revision = stamp_after_file_change(library, book_id, change);
  if (revision && *revision) library.archive_needs_writing = true;
  return revision;
}

Result<std::optional<std::int64_t>> file_drm_mark(Library& library, std::int64_t file_id, std::int64_t book_id) {
  auto change = [&](sql::Database& db) -> Result<int> {
    auto st = prepare_cached(db, "UPDATE files SET drm = 1 WHERE id = ?1 AND book_id = ?2");
    if (!st) return fail(st.error());
    st->bind(1, file_id).bind(2, book_id);
    if (auto r = st->run(); !r) return fail(sql_error(db, r.error()));
    return db.changes();
  };
  return stamp_after_file_change(library, book_id, change);
}

}  // namespace tarno::edit
