#include "opening/import_placing.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "store/fsutil.h"

namespace tarno::opening {
using namespace ::tarno::store;
}  // namespace tarno::opening

namespace tarno::opening {

std::filesystem::path import_staging_folder(const std::filesystem::path& root) {
  return root / ".tarnobooks" / "import";
}

std::filesystem::path import_placing_list(const std::filesystem::path& root) {
  return import_staging_folder(root) / "import-placing.txt";
}

Result<void> import_placing_note(const std::filesystem::path& root, std::string_view relative) {
  std::error_code ec;
  std::filesystem::create_directories(import_staging_folder(root), ec);
  if (ec) return fail(library_error_from_io(ec));
  const int fd = ::open(import_placing_list(root).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
  if (fd < 0) return fail(library_error_from_io(errno));
  std::string line(relative);
  line += '\n';
  std::size_t written = 0;
  while (written < line.size()) {
    const ssize_t n = ::write(fd, line.data() + written, line.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int error = n < 0 ? errno : EIO;
      ::close(fd);
      return fail(library_error_from_io(error));
    }
    written += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) return fail(library_error_from_io(errno));
  return {};
}

void import_placing_flush(const std::filesystem::path& root) { full_fsync_path(import_placing_list(root)); }

void import_placing_clear(const std::filesystem::path& root) { (void)::unlink(import_placing_list(root).c_str()); }

}  // namespace tarno::opening
