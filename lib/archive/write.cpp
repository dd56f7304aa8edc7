// The write step of the metadata archive. Invariants:
//   1. The archive on disk is replaced only by a complete file that has been
//      flushed to the device; until the rename the old archive is untouched.
//   2. Every failure before the rename removes the temporary file.
//   3. Under the guard, a snapshot whose generation is not above the last one
//      written is skipped, so an older snapshot never replaces a newer one.
//
//   lock guard -> skip? -> create temp (O_EXCL) -> gzip JSON -> fsync -> close
//              -> rename over archive -> fsync folder -> record generation
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <fmt/format.h>

#include "archive/archive.h"
#include "base/atomic_file.h"
#include "archive/json_sink.h"

namespace tarno::archive {
namespace {

namespace fs = std::filesystem;

std::atomic<int> g_write_fault{0};

constexpr std::size_t kInputBuffer = 32768;
constexpr std::size_t kOutputBuffer = 8192;
constexpr int kLevel = 6;

Error error_from_errno(int value) {
  if (value == EROFS) return Error{"library.read_only", ""};
  if (value == ENOSPC) return Error{"library.disk_full", ""};
  return Error{"library.io", fmt::format("{} (os error {})", std::strerror(value), value)};
}

// Gzip encoder in front of a file descriptor or a string. The first failure
// sticks: later calls do nothing and `failed()` tells the errno.
class GzipEncoder final : public detail::Sink {
 public:
  GzipEncoder(int fd, std::string* memory) : fd_(fd), memory_(memory) {
    input_.reserve(kInputBuffer);
    if (deflateInit2(&stream_, kLevel, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
      errno_ = ENOMEM;
      return;
    }
    ready_ = true;
    header_.os = 255;  // no operating system is recorded; time, name and extra stay empty
    if (deflateSetHeader(&stream_, &header_) != Z_OK) errno_ = EIO;
  }
  ~GzipEncoder() override {
    if (ready_) deflateEnd(&stream_);
  }
  GzipEncoder(const GzipEncoder&) = delete;
  GzipEncoder& operator=(const GzipEncoder&) = delete;

  void put(std::string_view bytes) override {
    while (!bytes.empty() && errno_ == 0) {
      const std::size_t room = kInputBuffer - input_.size();
      const std::size_t take = std::min(room, bytes.size());
      input_.append(bytes.substr(0, take));
      bytes.remove_prefix(take);
      if (input_.size() == kInputBuffer) deflate_input(Z_NO_FLUSH);
    }
  }

  // Writes the rest of the deflate data and the trailer, then the buffer.
  void finish() {
    if (errno_ == 0) deflate_input(Z_FINISH);
    if (errno_ == 0) flush_output();
  }
  int failed() const { return errno_; }

 private:
  void deflate_input(int flush) {
    stream_.next_in = reinterpret_cast<Bytef*>(input_.data());
    stream_.avail_in = static_cast<uInt>(input_.size());
    for (;;) {
      stream_.next_out = output_ + used_;
      stream_.avail_out = static_cast<uInt>(kOutputBuffer - used_);
      const int rc = deflate(&stream_, flush);
      used_ = kOutputBuffer - stream_.avail_out;
      if (rc == Z_STREAM_ERROR) {
        errno_ = EIO;
        return;
      }
      if (used_ == kOutputBuffer) flush_output();
      if (errno_ != 0) return;
      if (flush == Z_FINISH ? rc == Z_STREAM_END : (stream_.avail_in == 0 && stream_.avail_out != 0)) break;
    }
    input_.clear();
  }

  void flush_output() {
    if (memory_ != nullptr) {
      memory_->append(reinterpret_cast<const char*>(output_), used_);
      used_ = 0;
      return;
    }
    std::size_t done = 0;
    while (done < used_) {
      const ssize_t n = ::write(fd_, output_ + done, used_ - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        errno_ = n < 0 ? errno : EIO;
        return;
      }
      done += static_cast<std::size_t>(n);
    }
    used_ = 0;
  }

  int fd_;
  std::string* memory_;
  z_stream stream_{};
  gz_header header_{};
  bool ready_ = false;
  std::string input_;
  Bytef output_[kOutputBuffer];
  std::size_t used_ = 0;
  int errno_ = 0;
};

// Linux has no F_FULLFSYNC; fsync asks the device to flush its cache too.
int full_flush(int fd) {
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

void flush_folder(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_CLOEXEC | O_DIRECTORY);
  if (fd < 0) return;
  (void)full_flush(fd);
  ::close(fd);
}

// Steps 4 to 10: the complete, flushed temporary file, or the errno.
int write_temp_file(const Export& record, const fs::path& temp) {
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return errno;
  int failure = g_write_fault.load();
  if (failure == 0) {
    try {
      GzipEncoder encoder(fd, nullptr);
      detail::write_export_json(record, encoder);
      encoder.finish();
      failure = encoder.failed();
    } catch (const std::exception&) {
      failure = ENOMEM;
    }
  }
  if (failure == 0) failure = full_flush(fd);
  if (::close(fd) != 0 && failure == 0) failure = errno;
  if (failure != 0) ::unlink(temp.c_str());
  return failure;
}

}  // namespace

std::string metadata_archive_json(const Export& record) {
  detail::StringSink sink;
  detail::write_export_json(record, sink);
  return std::move(sink.text);
}

std::string metadata_archive_gzip(const Export& record) {
  std::string bytes;
  GzipEncoder encoder(-1, &bytes);
  detail::write_export_json(record, encoder);
  encoder.finish();
  return bytes;
}

Result<bool> metadata_archive_write(const Export& record, const fs::path& path, ArchiveGuard& guard,
                                    std::uint64_t generation) {
  std::lock_guard lock(guard.mutex);
  if (guard.written_generation >= generation) return false;
  const fs::path temp = base::temp_path_beside(path);
  if (const int failure = write_temp_file(record, temp); failure != 0) return tl::unexpected(error_from_errno(failure));
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    const int failure = errno;
    ::unlink(temp.c_str());
    return tl::unexpected(error_from_errno(failure));
  }
  flush_folder(path.parent_path());
  guard.written_generation = generation;
  return true;
}

void set_write_fault_for_tests(int errno_value) { g_write_fault.store(errno_value); }

}  // namespace tarno::archive
