#include "store/fsutil.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "base/fd.h"
#include "meta/image_decode.h"

namespace tarno::store {
namespace {

using base::Fd;

constexpr std::size_t kChunk = 262144;

LibraryError last_io() { return library_error_from_io(errno); }

bool fsync_retry(int fd) {
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

bool write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

using base::Sha256;

// Copies the rest of `in` into `out`, hashing what it writes.
Result<CopyOutcome> copy_hashed(int in, int out) {
  std::vector<char> buf(kChunk);
  Sha256 sha;
  std::uint64_t total = 0;
  for (;;) {
    ssize_t n = ::read(in, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(last_io());
    if (n == 0) break;
    sha.update(buf.data(), static_cast<std::size_t>(n));
    if (!write_all(out, buf.data(), static_cast<std::size_t>(n))) return fail(last_io());
    total += static_cast<std::uint64_t>(n);
  }
  return CopyOutcome{sha.hex(), total, true};
}

}  // namespace

fs::path temp_path_in(const fs::path& path) { return base::temp_path_beside(path); }

TempFileGuard::~TempFileGuard() {
  if (path_) ::unlink(path_->c_str());
}

Result<void> atomic_write_file(const fs::path& target, std::string_view content) {
  if (auto replaced = base::replace_file(target, content, 0666); !replaced) {
    return fail(library_error_from_io(replaced.error().error_number));
  }
  if (target.has_parent_path()) full_fsync_path(target.parent_path());
  return {};
}

void full_fsync_path(const fs::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() >= 0) (void)fsync_retry(fd.get());
}

namespace {
std::atomic<int> g_folds_case_override{-1};
}  // namespace

bool volume_folds_case(const fs::path& root) {
  if (const int forced = g_folds_case_override.load(); forced >= 0) return forced == 1;
  struct stat lower {};
  struct stat upper {};
  if (::stat((root / ".tarnobooks").c_str(), &lower) != 0) return false;
  if (::stat((root / ".TARNOBOOKS").c_str(), &upper) != 0) return false;
  return lower.st_dev == upper.st_dev && lower.st_ino == upper.st_ino;
}

void volume_folds_case_for_tests(std::optional<bool> folds) { g_folds_case_override = folds ? (*folds ? 1 : 0) : -1; }

Result<void> file_flush(const fs::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0 || !fsync_retry(fd.get())) return fail(last_io());
  return {};
}

Result<FileDigest> sha256_file(const fs::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return fail(last_io());
  std::vector<char> buf(kChunk);
  Sha256 sha;
  std::uint64_t total = 0;
  for (;;) {
    ssize_t n = ::read(fd.get(), buf.data(), buf.size());
    if (n < 0) return fail(last_io());
    if (n == 0) break;
    sha.update(buf.data(), static_cast<std::size_t>(n));
    total += static_cast<std::uint64_t>(n);
  }
  return FileDigest{sha.hex(), total};
}

// On Linux a clone is a reflink (FICLONE) into a file this call creates, so
// the copy starts with fresh permission bits, no attributes and a current
// modification time; file systems without reflinks take the copying route.
Result<CopyOutcome> file_clone_hashed(const fs::path& source, const fs::path& destination, bool durable) {
  Fd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) return fail(last_io());
  Fd out(::open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666));
  if (out.get() < 0) return fail(last_io());
  struct stat st {};
  bool regular = ::fstat(in.get(), &st) == 0 && S_ISREG(st.st_mode);
  if (regular && ::ioctl(out.get(), FICLONE, in.get()) == 0) {
    if (durable && !fsync_retry(out.get())) return fail(last_io());
    if (out.close_now() != 0) return fail(last_io());
    auto digest = sha256_file(destination);
    if (!digest) return fail(digest.error());
    return CopyOutcome{digest->sha256, digest->size, false};
  }
  auto outcome = copy_hashed(in.get(), out.get());
  if (!outcome) return outcome;
  if (durable && !fsync_retry(out.get())) return fail(last_io());
  if (out.close_now() != 0) return fail(last_io());
  return outcome;
}

Result<std::string> image_mime_of(std::string_view content) {
  if (content.size() > 20'000'000) return fail(LibraryError::cover_problem(CoverProblem::too_big));
  auto starts = [&](std::size_t at, std::string_view sig) {
    return content.size() >= at + sig.size() && content.substr(at, sig.size()) == sig;
  };
  std::string type;
  if (starts(0, "\xFF\xD8\xFF")) {
    type = "image/jpeg";
  } else if (starts(0, "\x89PNG\r\n\x1A\n")) {
    type = "image/png";
  } else if (content.size() >= 12 && starts(0, "RIFF") && starts(8, "WEBP")) {
    type = "image/webp";
  } else {
    return fail(LibraryError::cover_problem(CoverProblem::unsupported));
  }
  // A signature alone is no picture: only an image that decodes within the
  // cover bounds is named (a 4-byte "JPEG" is damaged, not a cover).
  auto decoded = meta::image_decode_bounded(content, meta::kCoverDecodeLimits);
  if (!decoded) {
    return fail(LibraryError::cover_problem(
        decoded.error() == meta::CoverError::TooLarge ? CoverProblem::too_many_pixels : CoverProblem::damaged));
  }
  return type;
}

Result<void> remove_file_if_exists(const fs::path& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return fail(last_io());
  return {};
}

}  // namespace tarno::store
