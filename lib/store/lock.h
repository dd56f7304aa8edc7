// The library lock: an exclusive flock on <root>/.tarnobooks/library.lock
// held while the library is open for writing, plus a record in the file
// (LockInfo JSON) naming the holder with a heartbeat, which keeps other
// computers out where the flock does not reach them. A record older than
// 900 seconds, or one of this computer without a flock, is free to take.
//
//   free (empty, no flock) --library_lock_acquire--> held (record + flock)
//   held --release_library_lock / drop--> free
//   held --crash--> record without flock --acquire (stale or same computer)--> held
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "store/error.h"

namespace tarno::store {

struct LockInfo {
  std::string computer;
  std::string session;  // 32 lower-case hex digits
  std::uint32_t pid = 0;
  std::string app_version;
  std::string started_at;
  std::string heartbeat_at;
  std::uint64_t heartbeat_unix = 0;

  bool operator==(const LockInfo&) const = default;
};

// Two-space indented JSON, keys in the order above, no final newline.
[[nodiscard]] std::string lock_info_to_json(const LockInfo& info);
// Nothing unless all seven keys are present with their types and ranges.
[[nodiscard]] std::optional<LockInfo> lock_info_parse(std::string_view text);

inline constexpr std::uint64_t kLockStaleSeconds = 900;

// A held lock: the open lock file with its flock and the record last written.
class LibraryLock {
 public:
  LibraryLock(int fd, LockInfo record) : info(std::move(record)), fd_(fd) {}
  ~LibraryLock();  // release_library_lock
  LibraryLock(const LibraryLock&) = delete;
  LibraryLock& operator=(const LibraryLock&) = delete;

  int fd() const { return fd_; }
  LockInfo info;

 private:
  friend void release_library_lock(LibraryLock& lock);
  int fd_;
};

// The lock as the open library and the heartbeat share it.
struct SharedLibraryLock {
  explicit SharedLibraryLock(std::unique_ptr<LibraryLock> held) : lock(std::move(held)) {}
  std::mutex mutex;
  std::unique_ptr<LibraryLock> lock;
};

// Takes the lock. Errors: "library.locked" with the holder, or the converted
// I/O error of opening the file ("library.read_only" on a read-only volume).
[[nodiscard]] Result<std::unique_ptr<LibraryLock>> library_lock_acquire(const std::filesystem::path& lock_file,
                                                                        bool take_over, std::string_view app_version);
// Never fails; nothing for a missing, empty or malformed file.
[[nodiscard]] std::optional<LockInfo> lock_info_read(const std::filesystem::path& lock_file);
// This computer's host name, or "unknown".
[[nodiscard]] std::string computer_name();
// Rewrites the lock's record in place and flushes it.
[[nodiscard]] Result<void> lock_info_write(LibraryLock& lock);
// Empties and closes the lock file (dropping the flock); idempotent, never fails.
void release_library_lock(LibraryLock& lock);
// Sets the heartbeat fields to now and writes the record.
[[nodiscard]] Result<void> lock_heartbeat(SharedLibraryLock& shared);

}  // namespace tarno::store
