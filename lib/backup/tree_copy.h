// Copying a library folder to a new place while the library stays in use:
// listing the folder (without the live database files and unfinished
// temporary files), copying the listed files resumably through temporary
// names, recreating symbolic links as links, and verifying the copies
// against the SHA-256 digests taken while copying. No database access.
//
//   list_library_tree --> library_files_copy (skips unchanged) --> library_files_verify
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "store/error.h"

namespace tarno::backup {

using store::Result;

struct FileTime {
  std::int64_t seconds = 0;
  std::int64_t nanoseconds = 0;

  bool operator==(const FileTime&) const = default;
};

struct ListedFile {
  std::string path;  // relative, '/'-separated
  std::optional<FileTime> modified;
  std::uint64_t size = 0;
};

struct LibraryTree {
  std::vector<ListedFile> files;   // sorted by path, component by component
  std::vector<std::string> links;  // relative paths of symbolic links, sorted
  std::uint64_t total_size = 0;
};

struct CopiedFile {
  std::string sha256;
  std::optional<FileTime> modified;  // as listed when copied
  std::uint64_t size = 0;
};
// Owned by one move; what makes the copy resumable and the final step incremental.
using CopiedFiles = std::map<std::string, CopiedFile>;

struct MoveProgress {
  std::uint64_t files_done = 0;
  std::uint64_t files_total = 0;
  std::uint64_t bytes_done = 0;
  std::uint64_t bytes_total = 0;
  bool verifying = false;
};

enum class TreeCopyOutcome : std::uint8_t { completed, cancelled };

struct VerifyOutcome {
  enum class Kind : std::uint8_t { verified, cancelled, mismatched };
  Kind kind = Kind::verified;
  std::vector<std::string> mismatched;  // in path order, '/'-separated

  bool operator==(const VerifyOutcome&) const = default;
};

using CancelCheck = std::function<bool()>;
using ProgressSink = std::function<void(const MoveProgress&)>;

// Errors: the converted I/O error of a folder that cannot be read or an
// entry that cannot be examined.
[[nodiscard]] Result<LibraryTree> list_library_tree(const std::filesystem::path& root);

// Copies every listed file not unchanged since its last copy, each through a
// temporary name in its destination folder, flushed, given its listed time,
// then renamed into place and recorded in `copied`. Then recreates every
// listed symbolic link as a link with the same target, so linked books are
// not lost. Stops with `cancelled` when `cancel` answers yes before a file.
[[nodiscard]] Result<TreeCopyOutcome> library_files_copy(const std::filesystem::path& source,
                                                         const std::filesystem::path& destination,
                                                         const LibraryTree& tree, CopiedFiles& copied,
                                                         const CancelCheck& cancel, const ProgressSink& progress);

// Hashes the destination copies of the records (all, or those of `only`
// that have one) and compares digest and size; a missing copy is a mismatch.
[[nodiscard]] Result<VerifyOutcome> library_files_verify(const std::filesystem::path& destination,
                                                         const CopiedFiles& copied,
                                                         const std::optional<std::vector<std::string>>& only,
                                                         const CancelCheck& cancel, const ProgressSink& progress);

// True when `copied` holds the file's path with the same size and time.
[[nodiscard]] bool file_unchanged_since_copy(const CopiedFiles& copied, const ListedFile& file);

}  // namespace tarno::backup
