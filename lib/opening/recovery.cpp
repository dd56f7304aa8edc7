#include "opening/recovery.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <system_error>
#include <vector>

#include "base/utf8.h"
#include "store/fsutil.h"
#include "opening/import_placing.h"
#include "store/library.h"
#include "store/library_settings.h"
#include "opening/rename_journal.h"
#include "backup/set_aside.h"
#include "store/time_text.h"

namespace tarno::opening {
using namespace ::tarno::store;
using namespace ::tarno::backup;
}  // namespace tarno::opening

namespace tarno::opening {
namespace {

Result<sql::Statement> prepare(sql::Database& db, std::string_view text) {
  auto st = db.prepare(text);
  if (!st) return fail(sql_error(db, st.error()));
  return std::move(*st);
}

// A line of calibre-placing.txt names a file inside the library, outside
// the hidden folder, with no empty, "." or ".." component.
bool placing_line_usable(std::string_view line) {
  if (line.empty() || line.front() == '/' || line.find('\\') != std::string_view::npos ||
      line.find(':') != std::string_view::npos) {
    return false;
  }
  std::size_t start = 0;
  bool first = true;
  while (start <= line.size()) {
    std::size_t end = line.find('/', start);
    if (end == std::string_view::npos) end = line.size();
    std::string_view part = line.substr(start, end - start);
    if (part.empty() || part == "." || part == ".." || (first && part == ".tarnobooks")) return false;
    first = false;
    start = end + 1;
  }
  return true;
}

Result<void> remove_unrecorded_placements(sql::Database& db, const std::filesystem::path& root,
                                          const std::filesystem::path& list) {
  std::FILE* f = std::fopen(list.c_str(), "rb");
  if (!f) return {};
  std::string text;
  char buf[65536];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
  const bool read_ok = !std::ferror(f);
  std::fclose(f);
  if (!read_ok || !base::valid_utf8(text)) return {};
  auto st = prepare(db, "SELECT EXISTS(SELECT 1 FROM files WHERE path = ?1)");
  if (!st) return fail(st.error());
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    std::string_view line =
        std::string_view(text).substr(start, end == std::string::npos ? std::string::npos : end - start);
    start = end == std::string::npos ? text.size() : end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!placing_line_usable(line)) continue;
    // Exact path: on a case-sensitive volume a name differing in case is another file.
    st->reset();
    st->bind(1, line);
    auto row = st->step();
    if (!row) return fail(sql_error(db, row.error()));
    if (*row && st->column_int(0) != 0) continue;
    auto path = resolve_library_path(root, line);
    struct stat info {};
    if (path && ::lstat(path->c_str(), &info) == 0 && S_ISREG(info.st_mode)) ::unlink(path->c_str());
  }
  ::unlink(list.c_str());
  return {};
}

// T still holds the recorded file: a regular file of the recorded size with
// the recorded modification time or content.
Result<bool> file_matches_record(const std::filesystem::path& path, std::int64_t size, std::int64_t mtime_ms,
                                 const std::string& sha256) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return fail(library_error_from_io(errno));
  if (!S_ISREG(st.st_mode) || st.st_size != size) return false;
  const std::int64_t ms = st.st_mtim.tv_sec * 1000 + st.st_mtim.tv_nsec / 1000000;
  if (ms == mtime_ms) return true;
  auto digest = sha256_file(path);
  if (!digest) return fail(digest.error());
  return digest->sha256 == sha256;
}

struct StrayCopy {
  std::int64_t file_id = 0;
  std::int64_t book_id = 0;
  std::string path;
  std::int64_t size = 0;
  std::int64_t mtime_ms = 0;
  std::string sha256;
};

Result<std::vector<StrayCopy>> stray_copies_read(sql::Database& db) {
  auto st = prepare(db,
                    "SELECT f.id, f.book_id, f.path, f.size, f.mtime_ms, f.sha256\n"
                    "FROM stray_copies s JOIN files f ON f.id = s.file_id");
  if (!st) return fail(st.error());
  std::vector<StrayCopy> rows;
  for (;;) {
    auto row = st->step();
    if (!row) return fail(sql_error(db, row.error()));
    if (!*row) return rows;
    rows.push_back({st->column_int(0), st->column_int(1), st->column_text(2), st->column_int(3), st->column_int(4),
                    st->column_text(5)});
  }
}

// The folder that would hold the file, with every link resolved, lies inside
// the library root: a stored path through a linked folder must not make the
// pass delete a file elsewhere. A folder that does not exist holds no file.
bool folder_inside_library(const std::filesystem::path& root, const std::filesystem::path& file) {
  std::error_code ec;
  const auto real_root = std::filesystem::canonical(root, ec);
  if (ec) return false;
  const auto real_folder = std::filesystem::canonical(file.parent_path(), ec);
  if (ec) return ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory;
  auto [end, _] = std::mismatch(real_root.begin(), real_root.end(), real_folder.begin(), real_folder.end());
  return end == real_root.end();
}

Result<void> stray_copy_forget(sql::Database& db, const StrayCopy& copy) {
  if (auto r = exec_sql(db, "BEGIN DEFERRED"); !r) return r;
  auto del = prepare(db, "DELETE FROM files WHERE id = ?1");
  if (!del) return fail(del.error());
  del->bind(1, copy.file_id);
  if (auto r = del->run(); !r) return fail(sql_error(db, r.error()));
  auto touch = prepare(db, "UPDATE books SET modified_at = ?2, revision = revision + 1 WHERE id = ?1");
  if (!touch) return fail(touch.error());
  touch->bind(1, copy.book_id).bind(2, now_timestamp());
  if (auto r = touch->run(); !r) return fail(sql_error(db, r.error()));
  return exec_sql(db, "COMMIT");
}

// REQUIRES: no transaction open on `db`.
Result<void> stray_copies_pass(Library& library) {
  sql::Database& db = library.writer();
  auto rows = stray_copies_read(db);
  if (!rows) return fail(rows.error());
  for (const StrayCopy& copy : *rows) {
    auto home = resolve_library_path(library.root, copy.path);
    if (!home || !folder_inside_library(library.root, *home)) continue;  // left alone
    AsideGuard guard(library.root);
    auto outcome = file_set_aside(guard, db, copy.path, copy.size, copy.mtime_ms, copy.sha256);
    if (!outcome || *outcome == SetAsideOutcome::kept) continue;  // changed or unexaminable: left alone
    if (auto done = stray_copy_forget(db, copy); !done) {
      if (sqlite3_get_autocommit(db.get()) == 0) (void)db.exec("ROLLBACK");
      aside_put_back(std::move(guard), db);
      return fail(done.error());
    }
    aside_discard(std::move(guard), db);
    library.archive_needs_writing = true;
  }
  return {};
}

}  // namespace

Result<std::int64_t> rename_jobs_recover(Library& library) {
  sql::Database& db = library.writer();
  std::vector<std::int64_t> ids;
  {
    auto st = prepare(db, "SELECT id FROM rename_jobs WHERE to_path IS NOT NULL ORDER BY id");
    if (!st) return fail(st.error());
    for (;;) {
      auto row = st->step();
      if (!row) return fail(sql_error(db, row.error()));
      if (!*row) break;
      ids.push_back(st->column_int(0));
    }
  }
  for (std::int64_t id : ids) {
    auto job = rename_job_load(db, id);
    if (!job) return fail(job.error());
    if (!*job) continue;
    auto outcome = rename_job_apply(library, **job, *(*job)->to_path);
    if (!outcome) return fail(outcome.error());
    // The book may have changed since the move was recorded.
    if (*outcome == RenameOutcome::moved) {
      if (auto r = file_rename_check(library, (*job)->file_id); !r) return fail(r.error());
    }
  }
  return static_cast<std::int64_t>(ids.size());
}

Result<void> interrupted_jobs_mark(Library& library) {
  if (!library.writable()) return {};
  sql::Database& db = library.writer();
  const std::filesystem::path import = library.hidden_folder() / "import";
  (void)temp_files_sweep(import, 0);
  if (auto r = exec_sql(db, "UPDATE import_jobs SET state = 'interrupted' WHERE state IN ('running', 'paused')"); !r) {
    return r;
  }
  // Book files an import group moved into place before a crash kept it from
  // committing: no row names them, and the resumed job places them again.
  if (auto r = remove_unrecorded_placements(db, library.root, import_placing_list(library.root)); !r) return r;
  auto calibre = table_exists(db, "calibre_jobs");
  if (!calibre) return fail(calibre.error());
  if (!*calibre) return {};
  if (auto r = exec_sql(db, "UPDATE calibre_jobs SET state = 'interrupted' WHERE state IN ('running', 'paused')"); !r) {
    return r;
  }
  return remove_unrecorded_placements(db, library.root, import / "calibre-placing.txt");
}

Result<void> aside_recover(sql::Database& db, const std::filesystem::path& root) {
  struct Row {
    std::string temp, path;
  };
  std::vector<Row> rows;
  {
    auto st = prepare(db, "SELECT temp, path FROM aside");
    if (!st) return fail(st.error());
    for (;;) {
      auto row = st->step();
      if (!row) return fail(sql_error(db, row.error()));
      if (!*row) break;
      rows.push_back({st->column_text(0), st->column_text(1)});
    }
  }
  for (const Row& row : rows) {
    auto temp = resolve_library_path(root, row.temp);
    auto path = resolve_library_path(root, row.path);
    if (!temp || !path) continue;  // an unsafe stored path is never touched
    auto record = prepare(db, "SELECT size, mtime_ms, sha256 FROM files WHERE path = ?1");
    if (!record) return fail(record.error());
    record->bind(1, row.path);
    auto found = record->step();
    if (!found) return fail(sql_error(db, found.error()));
    struct stat st {};
    bool settled = true;
    if (::lstat(temp->c_str(), &st) != 0) {
      // nothing to do
    } else if (!*found) {
      settled = ::unlink(temp->c_str()) == 0;
    } else {
      auto matches = file_matches_record(*temp, record->column_int(0), record->column_int(1), record->column_text(2));
      if (!matches) continue;  // examine again at a later open
      if (!*matches) {
        settled = ::unlink(temp->c_str()) == 0;
      } else if (::lstat(path->c_str(), &st) == 0) {
        continue;  // its place is taken: nothing is overwritten
      } else {
        settled = ::renameat2(AT_FDCWD, temp->c_str(), AT_FDCWD, path->c_str(), RENAME_NOREPLACE) == 0;
      }
    }
    if (!settled) continue;
    auto del = prepare(db, "DELETE FROM aside WHERE temp = ?1");
    if (!del) return fail(del.error());
    del->bind(1, row.temp);
    if (auto r = del->run(); !r) return fail(sql_error(db, r.error()));
  }
  return {};
}

void stray_copies_remove(Library& library) {
  if (auto r = stray_copies_pass(library); !r) {
    std::fprintf(stderr, "stray converted copies: %s\n", r.error().display().c_str());
  }
}

}  // namespace tarno::opening
