// The rename journal: pending moves of book files as rows of `rename_jobs`.
// The target is recorded before a file is touched, a move and the update of
// its file row finish together, failures wait with a growing delay, and a
// move cut short by a crash is completed at the next open.
//
//   queued (to_path NULL) --target recorded--> moving (to_path set)
//   moving --rename_job_apply--> moved (row updated, job deleted)
//                           \--> deferred (attempts+1, next_try_at) | missing (file marked)
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "store/error.h"
#include "store/library.h"
#include "sql/sql.h"

namespace tarno::opening {

using store::FallbackNames;
using store::Library;
using store::Result;

// One row of `files` as the store reads it.
struct FileRecord {
  std::int64_t id = 0;
  std::int64_t book_id = 0;
  std::string format;
  std::string path;  // library-relative, "/"-separated
  std::string path_key;
  std::int64_t size = 0;
  std::int64_t mtime_ms = 0;
  std::string sha256;
  bool missing = false;
};

// "SELECT <file columns> FROM files " + suffix; every row in suffix order.
// REQUIRES: `suffix` is fixed SQL text of the caller (values go in `bind`).
[[nodiscard]] Result<std::vector<FileRecord>> file_rows_select(sql::Database& db, std::string_view suffix,
                                                               std::optional<std::int64_t> bind = std::nullopt);

struct RenameJob {
  std::int64_t id = 0;
  std::int64_t file_id = 0;
  std::optional<std::string> to_path;
  std::int64_t attempts = 0;
  FileRecord file;
};

enum class RenameOutcome : std::uint8_t { moved, dropped, deferred, missing };

// Switches keep_in_order; switching on queues every present file.
[[nodiscard]] Result<void> set_keep_in_order(Library& library, bool on);
// Queues every present file of a book with an author and makes all such jobs due.
[[nodiscard]] Result<void> rename_jobs_enqueue(Library& library);
// Nothing when the job is gone; a missing file row is an error.
[[nodiscard]] Result<std::optional<RenameJob>> rename_job_load(sql::Database& db, std::int64_t job_id);
// Moves the job's file to `target` (library-relative) and records it.
[[nodiscard]] Result<RenameOutcome> rename_job_apply(Library& library, const RenameJob& job, const std::string& target);
[[nodiscard]] Result<std::int64_t> rename_jobs_count(sql::Database& db);

// Where the file belongs by its book's names; its current path when no
// layout can be made. "library.book_not_found" when the book is gone.
[[nodiscard]] Result<std::string> file_target_path(sql::Database& db, const std::filesystem::path& root,
                                                   const std::optional<FallbackNames>& fallbacks,
                                                   const FileRecord& file);
// Queues the file when keep_in_order is on and it is not where it belongs.
[[nodiscard]] Result<void> file_rename_check(Library& library, std::int64_t file_id);

struct RenameRunReport {
  std::int64_t moved = 0;
  std::int64_t dropped = 0;
  std::int64_t deferred = 0;
  std::int64_t missing = 0;
  std::int64_t remaining = 0;

  bool operator==(const RenameRunReport&) const = default;
};
// Works at most 200 due jobs in id order. "library.read_only" unless writable.
[[nodiscard]] Result<RenameRunReport> run_rename_jobs(Library& library);

// Delay before the next try after `attempts` failures: 30 s doubling, at most an hour.
[[nodiscard]] std::int64_t rename_retry_delay_seconds(std::int64_t attempts);

}  // namespace tarno::opening
