#include "base/atomic_file.h"

#include "base/fd.h"
#include "base/hash.h"

#include <cerrno>
#include <cstring>
#include <atomic>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

namespace tarno::base {
namespace {

std::atomic<long long> write_fault{-1};

std::string sys_error(const char* what, const std::filesystem::path& p) {
  return fmt::format("{} {}: {}", what, p.string(), std::strerror(errno));
}

// The one temporary name counter of the process.
std::atomic<std::uint64_t> temp_counter{0};

bool write_all(int fd, std::string_view bytes) {
  long long budget = write_fault.load();
  std::size_t limit = bytes.size();
  if (budget >= 0 && static_cast<unsigned long long>(budget) < limit) limit = static_cast<std::size_t>(budget);
  std::size_t done = 0;
  while (done < limit) {
    ssize_t n = ::write(fd, bytes.data() + done, limit - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  if (limit < bytes.size()) {
    errno = ENOSPC;
    return false;
  }
  return true;
}

bool fsync_retry(int fd) {
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

tl::unexpected<ReplaceFailure> replace_failure(const char* what, const std::filesystem::path& p) {
  const int error_number = errno;
  return tl::unexpected<ReplaceFailure>(
      ReplaceFailure{error_number, fmt::format("{} {}: {}", what, p.string(), std::strerror(error_number))});
}

}  // namespace

bool is_temp_name(std::string_view name) { return name.starts_with(kTempPrefix) || name.starts_with(kOldTempPrefix); }

std::string temp_name() {
  const std::uint64_t n = temp_counter.fetch_add(1);
  return fmt::format("{}{}-{}-{}.partial", kTempPrefix, ::getpid(), n, random_hex(4));
}

std::filesystem::path temp_path_beside(const std::filesystem::path& path) { return path.parent_path() / temp_name(); }

tl::expected<void, ReplaceFailure> replace_file(const std::filesystem::path& path, std::string_view bytes,
                                                unsigned mode) {
  const std::filesystem::path tmp = temp_path_beside(path);
  Fd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
  if (fd.get() < 0) return replace_failure("cannot create", tmp);
  if (!write_all(fd.get(), bytes) || !fsync_retry(fd.get()) || fd.close_now() != 0) {
    auto failure = replace_failure("cannot write", tmp);
    ::unlink(tmp.c_str());
    return failure;
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    auto failure = replace_failure("cannot replace", path);
    ::unlink(tmp.c_str());
    return failure;
  }
  return {};
}

void set_write_fault_for_tests(long long fail_after_bytes) { write_fault = fail_after_bytes; }

Result<void> sync_dir(const std::filesystem::path& dir) {
  Fd fd(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) return fail("io.write", sys_error("cannot open folder", dir));
  if (::fsync(fd.get()) != 0 && errno != EINVAL) return fail("io.write", sys_error("cannot flush folder", dir));
  return {};
}

Result<void> write_file_atomic(const std::filesystem::path& path, std::string_view bytes, AtomicWriteOptions options) {
  if (auto replaced = replace_file(path, bytes, options.mode); !replaced) {
    return fail("io.write", std::move(replaced.error().message));
  }
  return sync_dir(path.parent_path());
}

Result<std::string> read_file(const std::filesystem::path& path, std::size_t limit) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    if (errno == ENOENT) return fail("io.not_found", sys_error("no such file", path));
    return fail("io.read", sys_error("cannot open", path));
  }
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("io.read", sys_error("cannot read", path));
    }
    if (n == 0) break;
    if (out.size() + static_cast<std::size_t>(n) > limit)
      return fail("io.too_large", fmt::format("{} is larger than {} bytes", path.string(), limit));
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

}  // namespace tarno::base
