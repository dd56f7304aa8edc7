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
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "base/atomic_file.h"
#include "devices/bulk_memory.h"
#include "devices/parallel.h"
#include "devices/records_io.h"

namespace tarno::devices {
namespace fs = std::filesystem;
namespace {

// devices.json may carry twenty jobs of thousands of items.
constexpr std::size_t kReadLimit = std::size_t{512} << 20;
constexpr std::size_t kPadding = 64;  // the JSON reader's
constexpr std::size_t kReadInPiecesFrom = std::size_t{8} << 20;
// From this size a file's text is reused for its items (the size from which
// it is read element by element).
constexpr std::size_t kReuseFrom = std::size_t{1} << 20;
constexpr std::size_t kKeptExpendable = 20;
constexpr auto kWritingKept = std::chrono::seconds(7'776'000);  // 90 days

fs::path bad_name(const fs::path& file, int attempt) {
  std::string stamp = base::compact_utc(base::now());
  std::string name = attempt == 0 ? fmt::format("{}.{}.bad", file.filename().string(), stamp)
                                  : fmt::format("{}.{}-{}.bad", file.filename().string(), stamp, attempt);
  return file.parent_path() / name;
}

// Gives the file a second name under the first free ".bad" name; link() never
// replaces an existing file. Where links are not supported, the bytes (or,
// when the text read is gone, the file read again) are copied into a file
// created exclusively.
std::optional<fs::path> keep_aside(const fs::path& file, std::optional<std::string_view> text) {
  std::string again;
  if (!text) {
    auto read = base::read_file(file, kReadLimit);
    if (read) again = std::move(*read);
    text = again;
  }
  const std::string_view bytes = *text;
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

// The whole file followed by zeros for the JSON reader's padding, in one
// block. A large file is read into huge pages (bulk_memory.h): on a machine
// where each fresh 4 KiB page costs a fault, 50 MB read into ordinary pages
// costs thousands of faults, and a mapping of the file costs as much on
// first touch. The reader may rewrite a rare "-0" in place.
class PaddedText {
 public:
  PaddedText() = default;
  PaddedText(const PaddedText&) = delete;
  PaddedText& operator=(const PaddedText&) = delete;
  ~PaddedText() {
    if (data_) bulk_free(data_, capacity_);
  }
  char* data() const { return data_; }
  std::size_t length() const { return length_; }

  // Reads the regular file at `path`. Errors: "io.not_found", "io.read", "io.too_large".
  base::Result<void> read(const fs::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
      return base::fail(errno == ENOENT ? "io.not_found" : "io.read",
                        fmt::format("cannot open {}: {}", path.string(), std::strerror(errno)));
    auto done = read_fd(fd, path);
    ::close(fd);
    return done;
  }

 private:
  base::Result<void> read_fd(int fd, const fs::path& path) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
      return base::fail("io.read", fmt::format("cannot read {}: not a regular file", path.string()));
    if (static_cast<std::uint64_t>(st.st_size) > kReadLimit)
      return base::fail("io.too_large", fmt::format("{} is larger than {} bytes", path.string(), kReadLimit));
    // Room for a file that grew since fstat; anything beyond is a read error.
    const auto expected = static_cast<std::size_t>(st.st_size);
    const std::size_t room = expected + 4096;
    capacity_ = room + kPadding;
    data_ = static_cast<char*>(bulk_allocate(capacity_));
    // A large file is read in pieces on the reading threads: most of the
    // cost is the fresh memory, which each thread then faults in on its own.
    std::size_t done = expected >= kReadInPiecesFrom ? read_pieces(fd, expected) : 0;
    for (;;) {
      ssize_t n = ::read(fd, data_ + done, room - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return base::fail("io.read", fmt::format("cannot read {}: {}", path.string(), std::strerror(errno)));
      if (n == 0) break;
      done += static_cast<std::size_t>(n);
      if (done == room) return base::fail("io.read", fmt::format("cannot read {}: it keeps growing", path.string()));
    }
    std::memset(data_ + done, 0, kPadding);
    length_ = done;
    return {};
  }
  // Reads the first `expected` bytes with pread, in pieces spread over the
  // reading threads; answers how many bytes from the start were read without
  // a gap (the rest is read on by the caller).
  std::size_t read_pieces(int fd, std::size_t expected) {
    const std::size_t threads = reader_threads();
    const std::size_t step = (expected + threads - 1) / threads;
    std::vector<std::size_t> got(threads, 0);
    parallel_for(threads, threads, [&](std::size_t k) {
      const std::size_t begin = std::min(expected, k * step);
      const std::size_t end = std::min(expected, begin + step);
      std::size_t at = begin;
      while (at < end) {
        ssize_t n = ::pread(fd, data_ + at, end - at, static_cast<off_t>(at));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        at += static_cast<std::size_t>(n);
      }
      got[k] = at - begin;
    });
    std::size_t done = 0;
    for (std::size_t k = 0; k < threads && done == std::min(expected, k * step); ++k) done += got[k];
    if (::lseek(fd, static_cast<off_t>(done), SEEK_SET) < 0) return 0;
    return done;
  }
  char* data_ = nullptr;
  std::size_t capacity_ = 0;
  std::size_t length_ = 0;
};

}  // namespace

LoadResult devices_json_load(const fs::path& folder) {
  LoadResult out;
  out.store.path = folder / kDevicesFileName;
  auto text = std::make_shared<PaddedText>();
  if (!text->read(out.store.path)) return out;
  // The text as read, while it is: a large file's text is reused for its
  // items (records_parse_split_reusing) and the file is read again for what
  // that reading leaves to the whole reading.
  std::optional<std::string_view> bytes = std::string_view(text->data(), text->length());
  base::Result<ParsedRecords> parsed = base::fail("devices.json", "not read");
  std::optional<ParsedRecords> split;
  if (text->length() >= kReuseFrom) {
    split = records_parse_split_reusing(text->data(), text->length(), text);
    bytes.reset();
  }
  if (split) {
    parsed = std::move(*split);
  } else {
    if (!bytes) {
      text = std::make_shared<PaddedText>();
      if (!text->read(out.store.path)) return out;
      bytes = std::string_view(text->data(), text->length());
    }
    parsed = records_parse_padded(text->data(), text->length());
  }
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
    return base::fail("devices.io",
                      fmt::format("cannot make a private folder in {}: {}", tmp.string(), std::strerror(errno)));
  if (!private_folder_of_mine(pattern))
    return base::fail("devices.io", fmt::format("{} is not a private folder of this user", pattern));
  return fs::path(pattern);
}

}  // namespace tarno::devices
