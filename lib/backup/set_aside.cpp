// Files set aside.
//
//   file_set_aside: recorded? --no--> gone | kept (nothing moved)
//                   --yes--> INSERT aside row -> rename to temporary
//                            (rename fails: row deleted, error)
//   aside_discard:  delete temporary (or already gone) -> DELETE row
//   aside_put_back: rename back (never over a file that took the place)
//                   -> DELETE row; a taken place keeps temporary and row
//   ~AsideGuard:    rename back the same way, rows left for the recovery
#include "backup/set_aside.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "store/fsutil.h"
#include "store/library_settings.h"
#include "store/statement_cache.h"

namespace tarno::backup {
using namespace ::tarno::store;
}  // namespace tarno::backup

namespace tarno::backup {
namespace {

namespace fs = std::filesystem;

void delete_row(sql::Database& db, const std::string& temp) {
  auto st = prepare_cached(db, "DELETE FROM aside WHERE temp = ?1");
  if (!st) return;
  st->bind(1, std::string_view(temp));
  (void)st->run();
}

std::int64_t mtime_ms_of(const struct stat& info) {
  if (info.st_mtim.tv_sec < 0) return 0;
  return static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1000000;
}

// A file may have been put at the home path while ours waited (an import,
// the user); it is never replaced: ours stays set aside with its row, and
// the recovery at the next opening settles it. Where the file system lacks
// RENAME_NOREPLACE, a hard link then removal of the temporary.
bool aside_rename_back(const AsideEntry& entry) {
  if (::renameat2(AT_FDCWD, entry.temporary.c_str(), AT_FDCWD, entry.home.c_str(), RENAME_NOREPLACE) == 0) {
    return true;
  }
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return false;
  if (::link(entry.temporary.c_str(), entry.home.c_str()) != 0) return false;
  (void)::unlink(entry.temporary.c_str());
  return true;
}

}  // namespace

AsideGuard::~AsideGuard() {
  for (const AsideEntry& entry : entries_) (void)aside_rename_back(entry);
}

std::string aside_temp_name(std::uint64_t pid) {
  return fmt::format(".tarnobooks-tmp-aside-{}-{}.partial", pid, random_hex(6));
}

Result<bool> file_is_recorded(const fs::path& path, std::int64_t size, std::int64_t mtime_ms, std::string_view sha256) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return false;
    return fail(library_error_from_io(errno));
  }
  if (!S_ISREG(info.st_mode)) return false;
  if (static_cast<std::int64_t>(info.st_size) != size) return false;
  if (mtime_ms_of(info) == mtime_ms) return true;
  auto digest = sha256_file(path);
  if (!digest) {
    struct stat again {};
    if (::lstat(path.c_str(), &again) != 0 && errno == ENOENT) return false;
    return fail(digest.error());
  }
  return digest->sha256 == sha256;
}

Result<SetAsideOutcome> file_set_aside(AsideGuard& guard, sql::Database& db, std::string_view relative,
                                       std::int64_t size, std::int64_t mtime_ms, std::string_view sha256) {
  auto home = resolve_library_path(guard.root(), relative);
  if (!home) return fail(home.error());
  auto recorded = file_is_recorded(*home, size, mtime_ms, sha256);
  if (!recorded) return fail(recorded.error());
  if (!*recorded) {
    struct stat info {};
    if (::lstat(home->c_str(), &info) != 0 && errno == ENOENT) return SetAsideOutcome::gone;
    return SetAsideOutcome::kept;
  }
  const std::string name = aside_temp_name(static_cast<std::uint64_t>(::getpid()));
  const std::size_t slash = relative.rfind('/');
  const std::string temp_name =
      slash == std::string_view::npos ? name : std::string(relative.substr(0, slash)) + "/" + name;
  const fs::path temporary = home->parent_path() / name;

  auto st = prepare_cached(db, "INSERT INTO aside(temp, path) VALUES (?1, ?2)");
  if (!st) return fail(st.error());
  st->bind(1, std::string_view(temp_name)).bind(2, relative);
  if (auto done = st->run(); !done) return fail(sql_error(db, done.error()));

  std::error_code ec;
  fs::rename(*home, temporary, ec);
  if (ec) {
    delete_row(db, temp_name);
    return fail(library_error_from_io(ec));
  }
  guard.entries().push_back(AsideEntry{*home, temporary, temp_name});
  return SetAsideOutcome::set_aside;
}

void aside_put_back(AsideGuard guard, sql::Database& db) {
  std::vector<AsideEntry> entries = std::move(guard.entries());
  guard.entries().clear();
  for (const AsideEntry& entry : entries) {
    if (aside_rename_back(entry)) delete_row(db, entry.temp_name);
  }
}

void aside_discard(AsideGuard guard, sql::Database& db) {
  std::vector<AsideEntry> entries = std::move(guard.entries());
  guard.entries().clear();
  for (const AsideEntry& entry : entries) {
    if (::unlink(entry.temporary.c_str()) == 0 || errno == ENOENT) delete_row(db, entry.temp_name);
  }
}

}  // namespace tarno::backup
