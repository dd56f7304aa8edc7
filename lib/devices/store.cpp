// devices.json on disk.
//
// Invariants:
//   1. A file this build cannot fully use is never destroyed: a damaged one is
//      kept under a fresh ".bad" name before anything replaces it, and a file of
//      a newer format is not written at all.
//   2. The file is only ever replaced whole (base::write_file_atomic).
//
// States of the loaded store:
//   loaded --change--> pending --devices_json_save_batched (due)--> written
//      |                 \--devices_json_flush / devices_json_write--> written
//      \--newer_file: every write answers "devices.newer_version"
#include "devices/store.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include <fcntl.h>
#include <stdio.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "base/atomic_file.h"
#include "devices/records_io.h"

namespace tarno::devices {
namespace fs = std::filesystem;
namespace {

// devices.json may carry twenty jobs of thousands of items.
constexpr std::size_t kReadLimit = std::size_t{512} << 20;
constexpr std::size_t kKeptExpendable = 20;
constexpr auto kWritingKept = std::chrono::seconds(7'776'000);  // 90 days

fs::path bad_name(const fs::path& file, int attempt) {
  std::string stamp = base::compact_utc(base::now());
  std::string name = attempt == 0 ? fmt::format("{}.{}.bad", file.filename().string(), stamp)
                                  : fmt::format("{}.{}-{}.bad", file.filename().string(), stamp, attempt);
  return file.parent_path() / name;
}

// Gives the file a second name under the first free ".bad" name; link() never
// replaces an existing file. Where links are not supported, the bytes are
// copied into a file created exclusively.
std::optional<fs::path> keep_aside(const fs::path& file, std::string_view bytes) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::path target = bad_name(file, attempt);
    if (::link(file.c_str(), target.c_str()) == 0) return target;
    if (errno == EEXIST) continue;
    int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return std::nullopt;
    }
    bool ok = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()) && ::fsync(fd) == 0;
    ::close(fd);
    if (ok) return target;
    ::unlink(target.c_str());
    return std::nullopt;
  }
  return std::nullopt;
}

bool expendable(const Job& job, std::string_view cutoff) {
  if (!job_state_finished(job.state)) return false;
  bool writing = false;
  for (const Item& item : job.items) writing = writing || item.state == ItemState::writing;
  if (!writing) return true;
  const std::string& ended = job.ended_at ? *job.ended_at : job.created_at;
  return std::string_view(ended) < cutoff;
}

bool private_folder_of_mine(const fs::path& dir) {
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return false;
  return S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 077) == 0;
}

std::optional<fs::path> runtime_fallback() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!runtime || runtime[0] != '/') return std::nullopt;
  if (!private_folder_of_mine(runtime)) return std::nullopt;
  fs::path dir = fs::path(runtime) / "tarnobooks-no-data-dir";
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
  if (!private_folder_of_mine(dir)) return std::nullopt;
  return dir;
}

// The whole file, followed by the padding the JSON reader needs, read in one
// allocation of the file's size (a 50 MB file is neither grown step by step
// nor copied again for the reader). Errors: "io.not_found", "io.read", "io.too_large".
base::Result<std::string> read_padded(const fs::path& path, std::size_t& length) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return base::fail(errno == ENOENT ? "io.not_found" : "io.read",
                      fmt::format("cannot open {}: {}", path.string(), std::strerror(errno)));
  struct stat st {};
  std::string buffer;
  std::size_t done = 0;
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  if (ok && static_cast<std::uint64_t>(st.st_size) > kReadLimit) {
    ::close(fd);
    return base::fail("io.too_large", fmt::format("{} is larger than {} bytes", path.string(), kReadLimit));
  }
  if (ok) {
    // Room for a file that grew since fstat; anything beyond is a read error.
    buffer.resize(static_cast<std::size_t>(st.st_size) + 64 + 4096);
    while (ok) {
      ssize_t n = ::read(fd, buffer.data() + done, buffer.size() - 64 - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        ok = n == 0;
        break;
      }
      done += static_cast<std::size_t>(n);
      if (done == buffer.size() - 64) ok = false;
    }
  }
  int err = errno;
  ::close(fd);
  if (!ok) return base::fail("io.read", fmt::format("cannot read {}: {}", path.string(), std::strerror(err)));
  std::memset(buffer.data() + done, 0, 64);
  length = done;
  return buffer;
}

// A large file is mapped rather than read: copying 50 MB into memory the
// process has never touched costs more than parsing it. The mapping is
// private (the reader rewrites a rare "-0" in place without touching the
// file) and is followed by zeros for the reader's padding. The file is only
// ever replaced by a rename, never rewritten in place, so its size holds
// while it is mapped.
constexpr std::size_t kMapFrom = std::size_t{1} << 20;

class MappedText {
 public:
  MappedText() = default;
  MappedText(const MappedText&) = delete;
  MappedText& operator=(const MappedText&) = delete;
  ~MappedText() {
    if (base_) ::munmap(base_, span_);
  }
  // Maps the regular file at `path` when it has at least kMapFrom bytes;
  // false otherwise or when mapping fails (the caller then reads it).
  bool map(const fs::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) >= kMapFrom &&
              static_cast<std::uint64_t>(st.st_size) <= kReadLimit;
    if (ok) ok = map_fd(fd, static_cast<std::size_t>(st.st_size));
    ::close(fd);
    return ok;
  }
  char* data() const { return static_cast<char*>(base_); }
  std::size_t size() const { return size_; }

 private:
  bool map_fd(int fd, std::size_t size) {
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    const std::size_t span = (size + 64 + page - 1) / page * page;
    // Zero pages first, then the file over their start.
    void* base = ::mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED) return false;
    // Populated read-only, so the pages of the page cache are mapped as they
    // are; writable afterwards, so only a page the reader writes is copied.
    if (::mmap(base, size, PROT_READ, MAP_PRIVATE | MAP_FIXED | MAP_POPULATE, fd, 0) == MAP_FAILED ||
        ::mprotect(base, size, PROT_READ | PROT_WRITE) != 0) {
      ::munmap(base, span);
      return false;
    }
    base_ = base;
    span_ = span;
    size_ = size;
    return true;
  }
  void* base_ = nullptr;
  std::size_t span_ = 0;
  std::size_t size_ = 0;
};

}  // namespace

LoadResult devices_json_load(const fs::path& folder) {
  LoadResult out;
  out.store.path = folder / kDevicesFileName;
  MappedText mapped;
  std::string buffer;
  char* data = nullptr;
  std::size_t length = 0;
  if (mapped.map(out.store.path)) {
    data = mapped.data();
    length = mapped.size();
  } else {
    auto read = read_padded(out.store.path, length);
    if (!read) return out;
    buffer = std::move(*read);
    data = buffer.data();
  }
  std::string_view bytes(data, length);

  auto parsed = records_parse_padded(data, length);
  if (!parsed) {
    out.set_aside = keep_aside(out.store.path, bytes);
    if (out.set_aside) ::unlink(out.store.path.c_str());
    out.problems.push_back(fmt::format("devices: {} is damaged and was set aside as {}: {}", out.store.path.string(),
                                       out.set_aside ? out.set_aside->string() : std::string("(failed)"),
                                       parsed.error().message));
    return out;
  }
  if (parsed->records.version > kRecordsVersion) {
    out.store.newer_file = true;
    out.problems.push_back(fmt::format("devices: {} has format {}, this build reads format {}; it is left alone",
                                       out.store.path.string(), parsed->records.version, kRecordsVersion));
    return out;
  }
  out.store.records = std::move(parsed->records);
  if (!parsed->skipped.empty()) {
    out.set_aside = keep_aside(out.store.path, bytes);
    for (const std::string& line : parsed->skipped)
      out.problems.push_back(fmt::format("devices: damaged record left out: {}", line));
    out.problems.push_back(fmt::format("devices: the file as it was is kept as {}",
                                       out.set_aside ? out.set_aside->string() : std::string("(failed)")));
  }
  return out;
}

base::Result<void> devices_json_write(DeviceStore& store) {
  if (store.newer_file)
    return base::fail("devices.newer_version",
                      fmt::format("{} has a newer format; it is not replaced", store.path.string()));
  store.records.version = kRecordsVersion;
  devices_prune_jobs(store.records, base::format_utc(base::now() - kWritingKept));
  std::error_code ec;
  fs::create_directories(store.path.parent_path(), ec);
  if (ec)
    return base::fail("devices.io",
                      fmt::format("cannot create {}: {}", store.path.parent_path().string(), ec.message()));
  auto written = base::write_file_atomic(store.path, records_serialize(store.records), base::AtomicWriteOptions{0666});
  if (!written) return written;
  store.pending = 0;
  store.last_write = base::now();
  return {};
}

base::Result<void> devices_json_save_batched(DeviceStore& store, BatchPolicy policy) {
  ++store.pending;
  if (store.pending < policy.max_changes && base::now() - store.last_write < policy.max_wait) return {};
  return devices_json_write(store);
}

base::Result<void> devices_json_flush(DeviceStore& store) {
  if (store.pending == 0) return {};
  return devices_json_write(store);
}

void devices_prune_jobs(Records& records, std::string_view cutoff) {
  std::size_t count = 0;
  for (const Job& job : records.jobs) count += expendable(job, cutoff) ? 1 : 0;
  if (count <= kKeptExpendable) return;
  std::size_t drop = count - kKeptExpendable;
  std::erase_if(records.jobs, [&](const Job& job) {
    if (drop == 0 || !expendable(job, cutoff)) return false;
    --drop;
    return true;
  });
}

bool devices_interrupt_jobs(Records& records) {
  bool changed = false;
  for (Job& job : records.jobs) {
    if (job.state == JobState::waiting || job.state == JobState::running || job.state == JobState::paused) {
      job.state = JobState::interrupted;
      changed = true;
    }
  }
  return changed;
}

base::Result<fs::path> devices_fallback_folder() {
  if (auto dir = runtime_fallback()) return *dir;
  std::error_code ec;
  fs::path tmp = fs::temp_directory_path(ec);
  if (ec) tmp = "/tmp";
  std::string pattern = (tmp / "tarnobooks-no-data-dir-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr)
    return base::fail("devices.io", fmt::format("cannot make a private folder in {}: {}", tmp.string(),
                                                std::strerror(errno)));
  if (!private_folder_of_mine(pattern))
    return base::fail("devices.io", fmt::format("{} is not a private folder of this user", pattern));
  return fs::path(pattern);
}

}  // namespace tarno::devices
