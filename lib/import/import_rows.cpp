// Invariants:
//   1. Everything written here runs inside the caller's transaction and the
//      item's savepoint; a failure leaves undoing to the savepoint.
//   2. A cover file that existed before is never listed, so never removed.
#include "import/import_rows.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>

#include "store/fsutil.h"
#include "records/layout.h"
#include "store/library_settings.h"
#include "store/statement_cache.h"
#include "store/time_text.h"

namespace tarno::import {
using namespace ::tarno::book;
using namespace ::tarno::store;
using namespace ::tarno::records;
}  // namespace tarno::import

namespace tarno::import {
namespace {

namespace fs = std::filesystem;

Result<void> run_cached(sql::Database& db, std::string_view text, const std::function<void(sql::Statement&)>& bind) {
  auto st = prepare_cached(db, text);
  if (!st) return fail(st.error());
  bind(*st);
  if (auto done = st->run(); !done) return fail(sql_error(db, done.error()));
  return {};
}

std::int64_t mtime_ms_of(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || st.st_mtim.tv_sec < 0) return 0;
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
}

// Writes a new file (never replacing one); the group flushes it.
Result<void> file_write_new(const fs::path& path, std::string_view bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return fail(library_error_from_io(errno));
  std::size_t done = 0;
  int err = 0;
  while (done < bytes.size() && err == 0) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno != EINTR) err = errno;
    if (n > 0) done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err != 0) return fail(library_error_from_io(err));
  return {};
}

std::optional<fs::path> existing_cover(const fs::path& folder, const std::string& key) {
  for (const char* ext : {"jpg", "png", "webp"}) {
    fs::path candidate = folder / (key + "." + ext);
    std::error_code ec;
    if (fs::exists(candidate, ec)) return candidate;
  }
  return std::nullopt;
}

}  // namespace

ImportSavepoint::~ImportSavepoint() {
  if (!open_) return;
  (void)db_.exec("ROLLBACK TO import_item");
  (void)db_.exec("RELEASE import_item");
}

Result<void> ImportSavepoint::begin() {
  if (auto done = exec_sql(db_, "SAVEPOINT import_item"); !done) return done;
  open_ = true;
  return {};
}

Result<void> ImportSavepoint::release() {
  if (auto done = exec_sql(db_, "RELEASE import_item"); !done) return done;  // the destructor rolls back
  open_ = false;
  return {};
}

Result<void> reading_state_row_create(sql::Database& db, std::int64_t book_id, std::string_view timestamp) {
  return run_cached(db, "INSERT INTO reading_state(book_id, updated_at) VALUES (?1, ?2)",
                    [&](sql::Statement& st) { st.bind(1, book_id).bind(2, timestamp); });
}

Result<void> import_provenance_record(sql::Database& db, std::int64_t book_id, std::string_view field,
                                      ProvenanceSource source, const std::optional<std::string>& source_id) {
  const bool addon = source == ProvenanceSource::addon && source_id;
  auto st = prepare_cached_or_fallback(
      db,
      "INSERT INTO provenance(book_id, field, source, source_id, at) VALUES (?1, ?2, ?3, ?4, ?5)\n"
      "ON CONFLICT(book_id, field) DO UPDATE SET source = excluded.source, source_id = excluded.source_id, "
      "at = excluded.at",
      "INSERT INTO provenance(book_id, field, source) VALUES (?1, ?2, ?3)\n"
      "ON CONFLICT(book_id, field) DO UPDATE SET source = excluded.source");
  if (!st) return fail(st.error());
  st->bind(1, book_id).bind(2, field).bind(3, provenance_source_word(addon ? source : ProvenanceSource::user));
  if (sqlite3_bind_parameter_count(st->get()) >= 5) {
    if (addon) {
      st->bind(4, *source_id).bind(5, now_timestamp());
    } else {
      st->bind_null(4).bind_null(5);
    }
  }
  if (auto done = st->run(); !done) return fail(sql_error(db, done.error()));
  return {};
}

Result<std::int64_t> import_file_row_write(sql::Database& db, const fs::path& root, bool queue_renames,
                                           const IntakeRecord& record, std::int64_t book_id,
                                           const std::string& relative_path, const std::string& sha256) {
  auto absolute = resolve_library_path(root, relative_path);
  if (!absolute) return fail(absolute.error());
  NewFile file{record.file.format, relative_path,          sha256,
               record.file.size,   mtime_ms_of(*absolute), record.file.source_path};
  auto id = file_row_insert(db, book_id, file);
  if (!id) return fail(id.error());
  auto set = [&](std::string_view text, std::optional<std::int64_t> value) {
    return run_cached(db, text, [&](sql::Statement& st) {
      st.bind(1, *id);
      if (value) st.bind(2, *value);
    });
  };
  Result<void> done;
  if (done && record.drm) done = set("UPDATE files SET drm = 1 WHERE id = ?1", std::nullopt);
  if (done && record.has_cover) done = set("UPDATE files SET has_cover = 1 WHERE id = ?1", std::nullopt);
  if (done && record.pdf_reflowable)
    done = set("UPDATE files SET pdf_reflowable = ?2 WHERE id = ?1", *record.pdf_reflowable ? 1 : 0);
  if (done && record.page_count && *record.page_count > 0)
    done = set("UPDATE files SET page_count = ?2 WHERE id = ?1", *record.page_count);
  if (done && queue_renames && record.file.library_path) done = enqueue_book_renames(db, book_id);
  if (!done) return fail(done.error());
  return book_id;
}

Result<void> import_cover_link(sql::Database& db, const fs::path& root, const IntakeRecord& record,
                               std::int64_t book_id, std::vector<fs::path>& written, std::vector<fs::path>& folders) {
  if (!record.sidecar_cover) return {};
  const SidecarCover& cover = *record.sidecar_cover;
  const fs::path folder = root / ".tarnobooks" / "covers" / cover.key.substr(0, 2);
  const fs::path target = folder / (cover.key + "." + cover.extension);
  bool wrote = false;
  if (!existing_cover(folder, cover.key)) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return fail(library_error_from_io(ec));
    const fs::path temp = folder / partial_temp_name();
    // Flushed with the rest of the group before its commit.
    auto done = file_write_new(temp, cover.bytes);
    if (done && ::rename(temp.c_str(), target.c_str()) != 0) done = fail(library_error_from_io(errno));
    if (!done) {
      fs::remove(temp, ec);
      return done;
    }
    wrote = true;
  }
  auto st = prepare_cached_or_fallback(db, "UPDATE books SET cover = ?2, cover_fit = 'crop' WHERE id = ?1",
                                       "UPDATE books SET cover = ?2 WHERE id = ?1");
  Result<void> linked = st ? Result<void>() : Result<void>(fail(st.error()));
  if (linked) {
    st->bind(1, book_id).bind(2, cover.key);
    if (auto ran = st->run(); !ran) linked = fail(sql_error(db, ran.error()));
  }
  if (linked) {
    const bool addon = record.addon.has_value();
    linked = import_provenance_record(db, book_id, "cover", addon ? ProvenanceSource::addon : ProvenanceSource::user,
                                      addon ? std::optional<std::string>(record.addon->addon) : std::nullopt);
  }
  if (!linked) {
    if (wrote) {
      std::error_code ec;
      fs::remove(target, ec);
    }
    return linked;
  }
  if (wrote) {
    written.push_back(target);
    if (!path_in_list(folder, folders)) folders.push_back(folder);
  }
  return {};
}

void import_sidecars_remove(const fs::path& source) {
  std::error_code ec;
  if (auto hint = hint_sidecar_path(source)) fs::remove(*hint, ec);
  if (auto cover = cover_sidecar_path(source)) fs::remove(*cover, ec);
}

bool path_in_list(const fs::path& path, const std::vector<fs::path>& list) {
  for (const fs::path& other : list)
    if (std::equal(path.begin(), path.end(), other.begin(), other.end())) return true;
  return false;
}

LibraryError fallback_names_missing() { return LibraryError::invalid("the library has no fallback names"); }

}  // namespace tarno::import
