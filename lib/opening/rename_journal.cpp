#include "opening/rename_journal.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <stdio.h>

#include <sys/stat.h>
#include <unistd.h>

#include "base/time.h"
#include "records/book_paths.h"
#include "store/fsutil.h"
#include "store/library.h"
#include "records/layout.h"
#include "store/library_settings.h"
#include "store/time_text.h"

namespace tarno::opening {
using namespace ::tarno::book;
using namespace ::tarno::store;
using namespace ::tarno::records;
}  // namespace tarno::opening

namespace tarno::opening {
namespace {

Result<sql::Statement> prepare(sql::Database& db, std::string_view text) {
  auto st = db.prepare(text);
  if (!st) return fail(sql_error(db, st.error()));
  return std::move(*st);
}

Result<void> run(sql::Database& db, sql::Statement& st) {
  if (auto r = st.run(); !r) return fail(sql_error(db, r.error()));
  return {};
}

// Runs `body` between BEGIN and COMMIT; rolls back on any failure.
template <class Body>
Result<void> in_transaction(sql::Database& db, Body&& body) {
  if (auto b = exec_sql(db, "BEGIN"); !b) return b;
  auto outcome = body();
  if (outcome) outcome = exec_sql(db, "COMMIT");
  if (!outcome && sqlite3_get_autocommit(db.get()) == 0) (void)db.exec("ROLLBACK");
  return outcome;
}

bool exists_nofollow(const std::filesystem::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0;
}

// Creates every missing folder of `dir` with mode 0777 (before umask).
bool make_folders(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  return !ec;
}

Result<RenameOutcome> defer(sql::Database& db, const RenameJob& job, const std::string& text, bool clear_target) {
  const auto next = base::now() + std::chrono::seconds(rename_retry_delay_seconds(job.attempts));
  auto st = prepare(db,
                    "UPDATE rename_jobs SET attempts = attempts + 1, last_error = ?2, next_try_at = ?3,\n"
                    "to_path = CASE WHEN ?4 THEN NULL ELSE to_path END\nWHERE id = ?1");
  if (!st) return fail(st.error());
  st->bind(1, job.id).bind(2, text).bind(3, format_utc_timestamp(next)).bind(4, clear_target ? 1 : 0);
  if (auto r = run(db, *st); !r) return fail(r.error());
  return RenameOutcome::deferred;
}

Result<RenameOutcome> mark_missing(sql::Database& db, const RenameJob& job) {
  auto done = in_transaction(db, [&]() -> Result<void> {
    auto st = prepare(db, "UPDATE files SET missing = 1 WHERE id = ?1");
    if (!st) return fail(st.error());
    st->bind(1, job.file_id);
    if (auto r = run(db, *st); !r) return r;
    auto del = prepare(db, "DELETE FROM rename_jobs WHERE id = ?1");
    if (!del) return fail(del.error());
    del->bind(1, job.id);
    return run(db, *del);
  });
  if (!done) return fail(done.error());
  return RenameOutcome::missing;
}

void remove_emptied_folders(const std::filesystem::path& root, std::string_view old_path) {
  std::string folders(old_path);
  for (std::size_t slash; (slash = folders.rfind('/')) != std::string::npos;) {
    folders.resize(slash);
    if (folders.empty()) return;
    auto dir = resolve_library_path(root, folders);
    if (!dir || ::rmdir(dir->c_str()) != 0) return;
  }
}

Result<RenameOutcome> commit_new_path(Library& library, const RenameJob& job, const std::string& target,
                                      const std::filesystem::path& destination) {
  sql::Database& db = library.writer();
  auto keys = file_row_keys(db, target, job.file_id);
  if (!keys) return fail(keys.error());
  std::int64_t mtime_ms = job.file.mtime_ms;
  struct stat st {};
  if (::stat(destination.c_str(), &st) == 0) {
    mtime_ms = st.st_mtim.tv_sec < 0 ? 0 : st.st_mtim.tv_sec * 1000 + st.st_mtim.tv_nsec / 1000000;
  }
  auto done = in_transaction(db, [&]() -> Result<void> {
    auto up = prepare(db,
                      "UPDATE files SET path = ?2, path_key = ?3, stem_key = ?4, mtime_ms = ?5, missing = 0 "
                      "WHERE id = ?1");
    if (!up) return fail(up.error());
    up->bind(1, job.file_id).bind(2, target).bind(3, keys->path_key).bind(4, keys->stem_key).bind(5, mtime_ms);
    if (auto r = run(db, *up); !r) return r;
    auto del = prepare(db, "DELETE FROM rename_jobs WHERE id = ?1");
    if (!del) return fail(del.error());
    del->bind(1, job.id);
    return run(db, *del);
  });
  if (!done) return fail(done.error());
  remove_emptied_folders(library.root, job.file.path);
  return RenameOutcome::moved;
}

// Both paths name one file (same device and inode, links not followed).
bool same_file(const std::filesystem::path& a, const std::filesystem::path& b) {
  struct stat sa {};
  struct stat sb {};
  if (::lstat(a.c_str(), &sa) != 0 || ::lstat(b.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// A half-done move is adopted only when size and content match the row.
bool matches_record(const std::filesystem::path& path, const FileRecord& file) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || st.st_size != file.size) return false;
  auto digest = sha256_file(path);
  return digest && digest->sha256 == file.sha256;
}

}  // namespace

Result<std::vector<FileRecord>> file_rows_select(sql::Database& db, std::string_view suffix,
                                                 std::optional<std::int64_t> bind) {
  auto st = prepare(db, "SELECT id, book_id, format, path, path_key, size, mtime_ms, sha256, missing FROM files " +
                            std::string(suffix));
  if (!st) return fail(st.error());
  if (bind) st->bind(1, *bind);
  std::vector<FileRecord> rows;
  for (;;) {
    auto row = st->step();
    if (!row) return fail(sql_error(db, row.error()));
    if (!*row) break;
    rows.push_back({st->column_int(0), st->column_int(1), st->column_text(2), st->column_text(3), st->column_text(4),
                    st->column_int(5), st->column_int(6), st->column_text(7), st->column_int(8) != 0});
  }
  return rows;
}

std::int64_t rename_retry_delay_seconds(std::int64_t attempts) {
  const std::int64_t a = std::min<std::int64_t>(std::max<std::int64_t>(attempts, 0), 7);
  return std::min<std::int64_t>(30LL << a, 3600);
}

Result<void> set_keep_in_order(Library& library, bool on) {
  if (auto w = library.require_writable(); !w) return w;
  sql::Database& db = library.writer();
  return in_transaction(db, [&]() -> Result<void> {
    auto st = prepare(db,
                      "INSERT INTO settings(key, value) VALUES ('keep_in_order', ?1)\n"
                      "ON CONFLICT(key) DO UPDATE SET value = excluded.value");
    if (!st) return fail(st.error());
    st->bind(1, on ? "1" : "0");
    if (auto r = run(db, *st); !r) return r;
    if (!on) return {};
    auto queue = prepare(db,
                         "INSERT INTO rename_jobs(file_id, created_at)\nSELECT id, ?1 FROM files WHERE missing = 0\n"
                         "ON CONFLICT(file_id) DO NOTHING");
    if (!queue) return fail(queue.error());
    queue->bind(1, now_timestamp());
    return run(db, *queue);
  });
}

Result<void> rename_jobs_enqueue(Library& library) {
  if (auto w = library.require_writable(); !w) return w;
  sql::Database& db = library.writer();
  return in_transaction(db, [&]() -> Result<void> {
    auto st = prepare(db,
                      "INSERT INTO rename_jobs(file_id, created_at)\n"
                      "SELECT f.id, ?1 FROM files f WHERE f.missing = 0 AND EXISTS\n"
                      "(SELECT 1 FROM book_authors ba WHERE ba.book_id = f.book_id AND ba.role = 'author')\n"
                      "ON CONFLICT(file_id) DO UPDATE SET next_try_at = NULL");
    if (!st) return fail(st.error());
    st->bind(1, now_timestamp());
    return run(db, *st);
  });
}

Result<std::optional<RenameJob>> rename_job_load(sql::Database& db, std::int64_t job_id) {
  auto st = prepare(db, "SELECT file_id, to_path, attempts FROM rename_jobs WHERE id = ?1");
  if (!st) return fail(st.error());
  st->bind(1, job_id);
  auto row = st->step();
  if (!row) return fail(sql_error(db, row.error()));
  if (!*row) return std::optional<RenameJob>();
  RenameJob job{job_id, st->column_int(0), st->column_optional_text(1), st->column_int(2), {}};
  auto files = file_rows_select(db, "WHERE id = ?1", job.file_id);
  if (!files) return fail(files.error());
  if (files->empty()) return fail(LibraryError::internal("rename job without its file row"));
  job.file = std::move(files->front());
  return std::optional<RenameJob>(std::move(job));
}

Result<std::int64_t> rename_jobs_count(sql::Database& db) {
  auto st = prepare(db, "SELECT count(*) FROM rename_jobs");
  if (!st) return fail(st.error());
  auto row = st->step();
  if (!row) return fail(sql_error(db, row.error()));
  return st->column_int(0);
}

Result<RenameOutcome> rename_job_apply(Library& library, const RenameJob& job, const std::string& target) {
  sql::Database& db = library.writer();
  auto source = resolve_library_path(library.root, job.file.path);
  if (!source) return fail(source.error());
  auto destination = resolve_library_path(library.root, target);
  if (!destination) return fail(destination.error());
  const bool same = job.file.path == target;
  const bool source_there = exists_nofollow(*source);
  const bool destination_there = exists_nofollow(*destination);
  // On a case-insensitive volume a new name differing only in letter case
  // finds the file itself: renamed in place, nothing else can be replaced.
  if (!same && source_there && destination_there && same_file(*source, *destination)) {
    if (::rename(source->c_str(), destination->c_str()) != 0) {
      return defer(db, job, library_error_from_io(errno).display(), false);
    }
    full_fsync_path(destination->parent_path());
    return commit_new_path(library, job, target, *destination);
  }

  if (!source_there) {
    if (!same && destination_there && matches_record(*destination, job.file)) {
      return commit_new_path(library, job, target, *destination);
    }
    return mark_missing(db, job);
  }
  if (!same && destination_there) return defer(db, job, "target exists", true);
  if (!same) {
    if (!make_folders(destination->parent_path())) {
      return defer(db, job, library_error_from_io(errno).display(), false);
    }
    // Never replace a file that appeared at the target meanwhile.
    if (::renameat2(AT_FDCWD, source->c_str(), AT_FDCWD, destination->c_str(), RENAME_NOREPLACE) != 0) {
      const int err = errno;
      if (err == EEXIST) return defer(db, job, "target exists", true);
      return defer(db, job, library_error_from_io(err).display(), false);
    }
    full_fsync_path(destination->parent_path());
  }
  return commit_new_path(library, job, target, *destination);
}

Result<std::string> file_target_path(sql::Database& db, const std::filesystem::path& root,
                                     const std::optional<FallbackNames>& fallbacks, const FileRecord& file) {
  auto meta = read_book_meta(db, file.book_id);
  if (!meta) return fail(meta.error());
  auto place = book_file_stem(book_place_source(*meta), fallbacks);
  if (!place) return file.path;
  return choose_file_path(db, root, file.book_id, PlacedFile{file.id, file.path}, place->folders, place->stem,
                          normalize_format(file.format));
}

Result<void> file_rename_check(Library& library, std::int64_t file_id) {
  sql::Database& db = library.writer();
  auto files = file_rows_select(db, "WHERE id = ?1", file_id);
  if (!files) return fail(files.error());
  if (files->empty()) return fail(LibraryError::internal("no file row with that id"));
  auto keep = read_keep_in_order(library);
  if (!keep) return fail(keep.error());
  if (!*keep) return {};
  auto target = file_target_path(db, library.root, library.fallback_names, files->front());
  if (!target) return fail(target.error());
  if (*target == files->front().path) return {};
  auto st = prepare(db, "INSERT OR IGNORE INTO rename_jobs(file_id, created_at) VALUES (?1, ?2)");
  if (!st) return fail(st.error());
  st->bind(1, file_id).bind(2, now_timestamp());
  return run(db, *st);
}

Result<RenameRunReport> run_rename_jobs(Library& library) {
  if (auto w = library.require_writable(); !w) return fail(w.error());
  sql::Database& db = library.writer();
  std::vector<std::int64_t> ids;
  {
    auto st =
        prepare(db, "SELECT id FROM rename_jobs WHERE next_try_at IS NULL OR next_try_at <= ?1\nORDER BY id LIMIT ?2");
    if (!st) return fail(st.error());
    st->bind(1, now_timestamp()).bind(2, 200);
    for (;;) {
      auto row = st->step();
      if (!row) return fail(sql_error(db, row.error()));
      if (!*row) break;
      ids.push_back(st->column_int(0));
    }
  }
  RenameRunReport report;
  auto drop = [&](std::int64_t id) -> Result<void> {
    auto del = prepare(db, "DELETE FROM rename_jobs WHERE id = ?1");
    if (!del) return fail(del.error());
    del->bind(1, id);
    if (auto r = run(db, *del); !r) return r;
    ++report.dropped;
    return {};
  };
  for (std::int64_t id : ids) {
    auto loaded = rename_job_load(db, id);
    if (!loaded) return fail(loaded.error());
    if (!*loaded) {
      ++report.dropped;
      continue;
    }
    RenameJob& job = **loaded;
    std::string target;
    if (job.to_path) {
      target = *job.to_path;
    } else if (job.file.missing) {
      if (auto r = drop(id); !r) return fail(r.error());
      continue;
    } else {
      auto chosen = file_target_path(db, library.root, library.fallback_names, job.file);
      if (!chosen && chosen.error().kind == LibraryErrorKind::book_not_found) {
        if (auto r = drop(id); !r) return fail(r.error());
        continue;
      }
      if (!chosen) return fail(chosen.error());
      if (*chosen == job.file.path) {
        if (auto r = drop(id); !r) return fail(r.error());
        continue;
      }
      auto record = prepare(db, "UPDATE rename_jobs SET to_path = ?2 WHERE id = ?1");
      if (!record) return fail(record.error());
      record->bind(1, id).bind(2, *chosen);
      if (auto r = run(db, *record); !r) return fail(r.error());
      target = *chosen;
    }
    auto outcome = rename_job_apply(library, job, target);
    if (!outcome) return fail(outcome.error());
    switch (*outcome) {
      case RenameOutcome::moved:
        ++report.moved;
        if (auto r = file_rename_check(library, job.file_id); !r) return fail(r.error());
        break;
      case RenameOutcome::dropped:
        ++report.dropped;
        break;
      case RenameOutcome::deferred:
        ++report.deferred;
        break;
      case RenameOutcome::missing:
        ++report.missing;
        break;
    }
  }
  auto count = rename_jobs_count(db);
  if (!count) return fail(count.error());
  report.remaining = *count;
  return report;
}

}  // namespace tarno::opening
