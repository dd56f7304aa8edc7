// The store's small file toolkit on top of lib/base's atomic writer and
// digests: atomic file replacement with library errors, full flushes, SHA-256
// of a file, a hashing copy into the library (reflink clone where the file
// system offers one) and image signatures. Failures are `LibraryError`s made by
// library_error_from_io, so ENOSPC reads as "library.disk_full".
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/atomic_file.h"
#include "base/hash.h"
#include "store/error.h"

namespace tarno::store {

namespace fs = std::filesystem;

using base::kTempPrefix;
inline constexpr std::string_view kAsidePrefix = ".tarnobooks-tmp-aside-";

// A fresh temporary file name; the counter is process-wide and starts at 0.
[[nodiscard]] inline std::string partial_temp_name() { return base::temp_name(); }
// `path` with its last component replaced by a fresh temporary name.
[[nodiscard]] fs::path temp_path_in(const fs::path& path);

// Removes the held file when dropped (errors ignored) unless released first.
class TempFileGuard {
 public:
  explicit TempFileGuard(fs::path path) : path_(std::move(path)) {}
  ~TempFileGuard();
  TempFileGuard(const TempFileGuard&) = delete;
  TempFileGuard& operator=(const TempFileGuard&) = delete;
  void release() { path_.reset(); }
  const fs::path& path() const { return *path_; }

 private:
  std::optional<fs::path> path_;
};

// Replaces `target` with `content`: temporary beside it, flush, rename,
// flush of the folder. Leaves either the old or the new file, never a mix,
// and no temporary file on failure.
[[nodiscard]] Result<void> atomic_write_file(const fs::path& target, std::string_view content);

// Flushes a file or folder to stable storage; every failure is ignored.
void full_fsync_path(const fs::path& path);

// Whether the volume holding the library at `root` folds letter case: its
// hidden folder ".tarnobooks" is found again as ".TARNOBOOKS" (same file).
// Nothing is written, so a read-only library can be asked too. False when
// the hidden folder is missing.
[[nodiscard]] bool volume_folds_case(const fs::path& root);
// Tests stand in a volume of either kind; none restores the real probe.
void volume_folds_case_for_tests(std::optional<bool> folds);

// Flushes one file to stable storage. Errors: opening or flushing it,
// through library_error_from_io.
[[nodiscard]] Result<void> file_flush(const fs::path& path);

struct FileDigest {
  std::string sha256;  // 64 lower-case hex digits
  std::uint64_t size = 0;
};
// Streams the file in 256 KiB chunks.
[[nodiscard]] Result<FileDigest> sha256_file(const fs::path& path);

struct CopyOutcome {
  std::string sha256;
  std::uint64_t size = 0;
  bool copied = false;  // false when the file system cloned the blocks
};
// Copies `source` to a new file `destination` (never overwriting one: an
// existing destination fails with the file-exists error), hashing the copy.
// With `durable` the copy is on stable storage before the call returns.
// A partly written destination is left for the caller to remove.
[[nodiscard]] Result<CopyOutcome> file_clone_hashed(const fs::path& source, const fs::path& destination, bool durable);

using base::hex_encode;
using base::random_hex;

// The media type told by an image's signature: "image/jpeg", "image/png",
// "image/webp", once the image decodes within the cover bounds.
// "library.cover_too_big" above 20,000,000 bytes; "library.cover_unsupported"
// for another signature; "library.cover_too_many_pixels" for a side over
// 12,000 or more than 50,000,000 pixels; "library.cover_damaged" otherwise.
[[nodiscard]] Result<std::string> image_mime_of(std::string_view content);

// Removes one file; a missing file counts as success.
[[nodiscard]] Result<void> remove_file_if_exists(const fs::path& path);

}  // namespace tarno::store
