#include "base/atomic_file.h"

#include <cerrno>
#include <cstring>
#include <atomic>
#include <random>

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

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

bool write_all(int fd, std::string_view bytes) {
  long long budget = write_fault.load();
  std::size_t limit = bytes.size();
  if (budget >= 0 && static_cast<unsigned long long>(budget) < limit) limit = static_cast<std::size_t>(budget);
  std::size_t done = 0;
  while (done < limit) {
    ssize_t n = ::write(fd, bytes.data() + done, limit - done);
    if (n < 0) {
      if (errno == EINTR) continue;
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

std::string temp_name() {
  thread_local std::mt19937_64 rng{std::random_device{}()};
  return fmt::format("{}{:016x}", kTempPrefix, rng());
}

}  // namespace

void set_write_fault_for_tests(long long fail_after_bytes) { write_fault = fail_after_bytes; }

Result<void> sync_dir(const std::filesystem::path& dir) {
  Fd fd(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) return fail("io.write", sys_error("cannot open folder", dir));
  if (::fsync(fd.get()) != 0 && errno != EINVAL) return fail("io.write", sys_error("cannot flush folder", dir));
  return {};
}

Result<void> write_file_atomic(const std::filesystem::path& path, std::string_view bytes,
                               AtomicWriteOptions options) {
  std::filesystem::path dir = path.parent_path();
  std::filesystem::path tmp = (dir.empty() ? std::filesystem::path(".") : dir) / temp_name();
  Fd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, options.mode));
  if (fd.get() < 0) return fail("io.write", sys_error("cannot create", tmp));
  if (!write_all(fd.get(), bytes) || ::fsync(fd.get()) != 0) {
    auto message = sys_error("cannot write", tmp);
    ::unlink(tmp.c_str());
    return fail("io.write", message);
  }
  ::close(fd.release());
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    auto message = sys_error("cannot replace", path);
    ::unlink(tmp.c_str());
    return fail("io.write", message);
  }
  return sync_dir(dir);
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
