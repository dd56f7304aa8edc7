#include "store/lock.h"

#include <cerrno>
#include <cstring>
#include <chrono>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <unicode/utf8.h>

#include "base/time.h"
#include "store/fsutil.h"
#include "store/time_text.h"

namespace tarno::store {
namespace {

std::uint64_t unix_seconds_now() {
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(base::now().time_since_epoch()).count();
  return secs > 0 ? static_cast<std::uint64_t>(secs) : 0;
}

template <class F>
int retry(F&& call) {
  int rc;
  while ((rc = call()) != 0 && errno == EINTR) {
  }
  return rc;
}

bool is_stale(const LockInfo& record) {
  const std::uint64_t now = unix_seconds_now();
  const std::uint64_t age = now > record.heartbeat_unix ? now - record.heartbeat_unix : 0;
  return age >= kLockStaleSeconds;
}

}  // namespace

std::string lock_info_to_json(const LockInfo& info) {
  nlohmann::ordered_json j;
  j["computer"] = info.computer;
  j["session"] = info.session;
  j["pid"] = info.pid;
  j["app_version"] = info.app_version;
  j["started_at"] = info.started_at;
  j["heartbeat_at"] = info.heartbeat_at;
  j["heartbeat_unix"] = info.heartbeat_unix;
  return j.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<LockInfo> lock_info_parse(std::string_view text) {
  auto j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  auto str = [&](const char* key) -> const std::string* {
    auto it = j.find(key);
    return it != j.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
  };
  auto pid = j.find("pid");
  auto beat = j.find("heartbeat_unix");
  const std::string *computer = str("computer"), *session = str("session"), *version = str("app_version"),
                    *started = str("started_at"), *beat_at = str("heartbeat_at");
  if (!computer || !session || !version || !started || !beat_at) return std::nullopt;
  if (pid == j.end() || !pid->is_number_unsigned() || pid->get<std::uint64_t>() > 0xFFFFFFFFu) return std::nullopt;
  if (beat == j.end() || !beat->is_number_unsigned()) return std::nullopt;
  return LockInfo{*computer,
                  *session,
                  static_cast<std::uint32_t>(pid->get<std::uint64_t>()),
                  *version,
                  *started,
                  *beat_at,
                  beat->get<std::uint64_t>()};
}

std::string computer_name() {
  char buf[257] = {};
  if (::gethostname(buf, 256) != 0) return "unknown";
  std::string name(buf, ::strnlen(buf, 256));
  // Invalid UTF-8 is replaced so the record stays valid JSON text.
  std::string out;
  const auto* p = reinterpret_cast<const std::uint8_t*>(name.data());
  const auto n = static_cast<std::int32_t>(name.size());
  for (std::int32_t i = 0; i < n;) {
    UChar32 c;
    U8_NEXT(p, i, n, c);
    if (c < 0) c = 0xFFFD;
    char enc[4];
    std::int32_t len = 0;
    U8_APPEND_UNSAFE(reinterpret_cast<std::uint8_t*>(enc), len, c);
    out.append(enc, static_cast<std::size_t>(len));
  }
  return out;
}

std::optional<LockInfo> lock_info_read(const std::filesystem::path& lock_file) {
  int fd = ::open(lock_file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0 && text.size() < (1u << 20))
    text.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  if (n < 0) return std::nullopt;
  return lock_info_parse(text);
}

Result<void> lock_info_write(LibraryLock& lock) {
  const std::string text = lock_info_to_json(lock.info);
  const int fd = lock.fd();
  if (retry([&] { return ::ftruncate(fd, 0); }) != 0) return fail(library_error_from_io(errno));
  if (::lseek(fd, 0, SEEK_SET) < 0) return fail(library_error_from_io(errno));
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail(library_error_from_io(n < 0 ? errno : EIO));
    done += static_cast<std::size_t>(n);
  }
  if (retry([&] { return ::fsync(fd); }) != 0) return fail(library_error_from_io(errno));
  return {};
}

void release_library_lock(LibraryLock& lock) {
  if (lock.fd_ < 0) return;
  (void)retry([&] { return ::ftruncate(lock.fd_, 0); });
  (void)retry([&] { return ::fsync(lock.fd_); });
  ::close(lock.fd_);
  lock.fd_ = -1;
}

LibraryLock::~LibraryLock() { release_library_lock(*this); }

Result<std::unique_ptr<LibraryLock>> library_lock_acquire(const std::filesystem::path& lock_file, bool take_over,
                                                          std::string_view app_version) {
  const std::string here = computer_name();
  const std::optional<LockInfo> record = lock_info_read(lock_file);
  int fd = ::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return fail(library_error_from_io(errno));
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    ::close(fd);
    if (err != EWOULDBLOCK) return fail(library_error_from_io(err));
    if (record) return fail(LibraryError::locked({record->computer, record->pid, record->computer == here, true}));
    return fail(LibraryError::locked({here, 0, true, true}));
  }
  const bool free_to_take = !record || take_over || is_stale(*record) || record->computer == here;
  if (!free_to_take) {
    ::close(fd);
    return fail(LibraryError::locked({record->computer, record->pid, false, false}));
  }
  const std::string now = now_timestamp();
  LockInfo info{here, random_hex(16),    static_cast<std::uint32_t>(::getpid()), std::string(app_version), now,
                now,  unix_seconds_now()};
  auto lock = std::make_unique<LibraryLock>(fd, std::move(info));
  if (auto written = lock_info_write(*lock); !written) return fail(written.error());  // drop releases
  return lock;
}

Result<void> lock_heartbeat(SharedLibraryLock& shared) {
  std::lock_guard guard(shared.mutex);
  if (!shared.lock) return {};
  shared.lock->info.heartbeat_at = now_timestamp();
  shared.lock->info.heartbeat_unix = unix_seconds_now();
  return lock_info_write(*shared.lock);
}

}  // namespace tarno::store
