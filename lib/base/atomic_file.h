// Files replaced atomically: the bytes go to a temporary file with a fixed
// prefix in the same folder, are flushed to disk, and are renamed over the
// target; the folder is flushed after the rename. A crash leaves either the
// old file or the new one whole, never a mix.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tarno::base {

// The one temporary-name scheme: "{kTempPrefix}{pid}-{counter}-{8 hex}.partial",
// the counter process-wide from 0. Sweeps may remove stale ones.
inline constexpr std::string_view kTempPrefix = ".tarnobooks-tmp-";
// The prefix earlier builds gave temporary files; sweeps still remove them.
inline constexpr std::string_view kOldTempPrefix = ".tb-tmp-";

// True for a name made by either scheme above.
[[nodiscard]] bool is_temp_name(std::string_view name);
// A fresh temporary file name.
[[nodiscard]] std::string temp_name();
// `path` with its last component replaced by a fresh temporary name.
[[nodiscard]] std::filesystem::path temp_path_beside(const std::filesystem::path& path);

struct AtomicWriteOptions {
  unsigned mode = 0644;  // permissions of the new file
};

// Replaces `path` with `bytes`. Errors: "io.write" (with the system's text).
[[nodiscard]] Result<void> write_file_atomic(const std::filesystem::path& path, std::string_view bytes,
                                             AtomicWriteOptions options = {});

// What replace_file reports: the system's error number and a text naming
// the step and the file.
struct ReplaceFailure {
  int error_number = 0;
  std::string message;
};

// The steps of write_file_atomic without the folder flush: temporary beside
// `path`, write, flush, close, rename. No temporary file stays on failure.
// Callers that map system errors to their own codes use this one.
[[nodiscard]] tl::expected<void, ReplaceFailure> replace_file(const std::filesystem::path& path, std::string_view bytes,
                                                              unsigned mode);

// Reads a whole file of at most `limit` bytes. Errors: "io.not_found",
// "io.read", "io.too_large".
[[nodiscard]] Result<std::string> read_file(const std::filesystem::path& path, std::size_t limit = 64u << 20);

// Flushes a folder's entry table (after a rename or create inside it).
[[nodiscard]] Result<void> sync_dir(const std::filesystem::path& dir);

// Test hook: when set, write_file_atomic stops after writing this many bytes
// of the temporary file and reports a failure, as a crash or full disk would.
void set_write_fault_for_tests(long long fail_after_bytes);  // negative = off

}  // namespace tarno::base
