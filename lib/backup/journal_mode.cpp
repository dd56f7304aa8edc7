#include "backup/journal_mode.h"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace tarno::backup {
namespace {

base::Result<std::string> set_mode(sql::Database& db, std::string_view statement) {
  auto query = db.prepare(statement);
  if (!query) return tl::unexpected(query.error());
  auto row = query->step();
  if (!row) return tl::unexpected(row.error());
  if (!*row) return base::fail("sql.step", "journal_mode answered no row");
  return query->column_text(0);
}

}  // namespace

base::Result<std::string> journal_mode_delete_set(sql::Database& db) {
  return set_mode(db, "PRAGMA journal_mode = DELETE");
}

base::Result<std::string> journal_mode_wal_set(sql::Database& db) { return set_mode(db, "PRAGMA journal_mode = WAL"); }

tl::expected<void, std::error_code> file_full_sync_rw(const std::filesystem::path& path) {
  int fd = -1;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return tl::unexpected(std::error_code(errno, std::generic_category()));
  int rc = 0;
  do {
    rc = ::fsync(fd);
  } while (rc != 0 && errno == EINTR);
  const std::error_code sync_error = rc != 0 ? std::error_code(errno, std::generic_category()) : std::error_code();
  ::close(fd);
  if (sync_error) return tl::unexpected(sync_error);
  return {};
}

}  // namespace tarno::backup
