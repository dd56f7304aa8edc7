// The file check of a library: which file rows are missing on disk, found
// again, or changed in content, done in batches so that the library need not
// be held while files are hashed. Rows are updated only when nothing moved
// between the batch and its hashes.
//
//   files_check_batch (db, txn) --> files_hash_candidates (no db) --> files_hash_results_apply (db, txn)
//        ^________________________ next_after, while more ____________________________|
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "store/error.h"
#include "store/library.h"

namespace tarno::upkeep {

using store::Library;
using store::Result;

// Content of one batch is bounded to this many bytes of changed files
// (a single larger file still forms a batch of its own).
inline constexpr std::uint64_t kFileCheckHashBudget = 268'435'456;
inline constexpr std::int64_t kFileCheckBatchRows = 2000;

struct HashCandidate {
  std::int64_t id = 0;
  std::string path;  // stored relative path
  std::int64_t stored_size = 0;
  std::int64_t stored_mtime_ms = 0;
  std::string stored_sha256;
  std::int64_t observed_size = 0;
  std::int64_t observed_mtime_ms = 0;
  std::optional<std::string> hash;  // set by files_hash_candidates when readable
};

struct FileCheckCounts {
  bool more = false;
  std::int64_t next_after = 0;
  std::uint64_t missing = 0;        // absent or not a regular file
  std::uint64_t newly_missing = 0;  // of those, not marked missing before
  std::uint64_t found_again = 0;    // marked missing, present again
  std::uint64_t changed = 0;        // content known to differ

  bool operator==(const FileCheckCounts&) const = default;
};

struct FileCheckBatch {
  FileCheckCounts counts;
  std::filesystem::path root;
  std::vector<HashCandidate> candidates;
};

// Checks up to `limit` rows with id > `after` in one transaction: marks
// missing and found-again rows and collects the files whose size or time
// moved. Sets archive_needs_writing when a missing mark changed.
// Errors: "library.read_only"; database errors (rolled back).
[[nodiscard]] Result<FileCheckBatch> files_check_batch(Library& library, std::int64_t after, std::int64_t limit);

// Hashes every candidate; unreadable files get no hash. No database access.
void files_hash_candidates(FileCheckBatch& batch);

// Stores the hashes of candidates whose row and file are as the batch saw
// them: a new digest records changed_size/changed_mtime_ms, an equal one
// takes the new time and clears the marks. Errors: "library.read_only";
// database errors (rolled back).
[[nodiscard]] Result<FileCheckCounts> files_hash_results_apply(Library& library, const FileCheckBatch& batch);

// Every batch of kFileCheckBatchRows in turn; the total of `missing`.
[[nodiscard]] Result<std::uint64_t> library_files_check_all(Library& library);

// Size and modification time (ms since 1970, 0 before it) of a regular file,
// following links; none for anything else or a failed look-up.
struct FileStat {
  std::int64_t size = 0;
  std::int64_t mtime_ms = 0;
};
[[nodiscard]] std::optional<FileStat> regular_file_stat(const std::filesystem::path& path);

}  // namespace tarno::upkeep
