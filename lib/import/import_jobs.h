// The import job store: one `import_jobs` row per import and one
// `import_items` row per source file, so that an import survives a restart,
// can be paused and resumed, and can be reported on afterwards.
//
//   auto job = import_job_begin(library, {{"/books/a.epub"}});   // new or reused job
//   auto latest = import_job_latest(library.writer());
//
// A job is unfinished while running, paused or interrupted; at most one is.
// Items change once, from pending to their outcome (import_outcome.h).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "store/error.h"
#include "store/library.h"
#include "sql/sql.h"

namespace tarno::import {

using store::Library;
using store::Result;

// Values are the stored order; "none" in outcome results is 255.
enum class ImportJobState : std::uint8_t { running = 0, paused = 1, interrupted = 2, cancelled = 3, finished = 4 };
enum class ImportItemState : std::uint8_t { pending = 0, imported = 1, duplicate = 2, skipped = 3, failed = 4 };
enum class ImportItemCode : std::uint8_t {
  unsupported_format = 0,
  cloud_placeholder = 1,
  source_missing = 2,
  source_unreadable = 3,
  empty_file = 4,
  too_large = 5,
  suspicious_archive = 6,
  disk_full = 7,
  library_error = 8,
  internal = 9,
  already_in_library = 10,
  metadata_unreadable = 11,
  metadata_too_large = 12,
  drm = 13,
};
inline constexpr std::uint8_t kNoItemCode = 255;

[[nodiscard]] std::string_view import_job_state_word(ImportJobState state);
// "running", "paused", "cancelled", "finished"; every other word interrupted.
[[nodiscard]] ImportJobState import_job_state_parse(std::string_view word);
[[nodiscard]] std::string_view import_item_state_word(ImportItemState state);
// The four decided words; every other word pending.
[[nodiscard]] ImportItemState import_item_state_parse(std::string_view word);
[[nodiscard]] std::string_view import_item_code_word(ImportItemCode code);
// Exactly one of the fourteen words, else none.
[[nodiscard]] std::optional<ImportItemCode> import_item_code_parse(std::string_view word);

struct ImportDecided {
  ImportItemState state = ImportItemState::failed;
  ImportItemCode code = ImportItemCode::internal;
  bool operator==(const ImportDecided&) const = default;
};

struct NewImportItem {
  std::string path;
  std::optional<ImportDecided> decided;  // none: pending
  bool operator==(const NewImportItem&) const = default;
};

struct ImportJobCounts {
  std::uint64_t total = 0;
  std::uint64_t pending = 0;
  std::uint64_t imported = 0;
  std::uint64_t duplicates = 0;
  std::uint64_t skipped = 0;
  std::uint64_t failed = 0;
  std::uint64_t with_code = 0;
  std::uint64_t with_other_book = 0;
  bool operator==(const ImportJobCounts&) const = default;
};

struct ImportJobInfo {
  std::int64_t id = 0;
  ImportJobState state = ImportJobState::running;
  std::string created_at;
  std::optional<std::string> finished_at;
  ImportJobCounts counts;
};

struct ImportResultItem {
  std::string path;
  std::int64_t book_id = 0;
  std::string file_path;  // library-relative
  std::int64_t size = 0;
  std::string sha256;
  bool drm = false;
};

struct ImportItemRecord {
  std::string path;
  ImportItemState state = ImportItemState::pending;
  std::optional<ImportItemCode> code;
  std::optional<std::int64_t> book_id;
  std::optional<std::int64_t> other_book_id;
};

// Adds the items to the newest unfinished job (set running again) or, when
// there is none, to a new job after deleting every old one; one transaction.
// Errors: "library.read_only" before any statement; database errors (nothing
// of the call remains).
[[nodiscard]] Result<std::int64_t> import_job_begin(Library& library, const std::vector<NewImportItem>& items);
// Paths of pending items of unfinished jobs.
[[nodiscard]] Result<std::unordered_set<std::string>> import_pending_paths(sql::Database& db);
[[nodiscard]] Result<ImportJobCounts> import_job_counts(sql::Database& db, std::int64_t job_id);
// The newest job of any state, with its counts; none without jobs.
[[nodiscard]] Result<std::optional<ImportJobInfo>> import_job_latest(sql::Database& db);
// The newest job's imported total and up to `limit` of its imported files.
[[nodiscard]] Result<std::pair<std::uint64_t, std::vector<ImportResultItem>>> import_job_results_read(
    sql::Database& db, std::int64_t limit);
// Reads the rows of a query selecting path, state, code, book_id, other_book_id.
[[nodiscard]] Result<std::vector<ImportItemRecord>> import_item_row_read(sql::Database& db, sql::Statement& query);
// Sets the state; finished_at is the current time exactly for cancelled and
// finished. An unknown id is no error. Errors: "library.read_only"; database errors.
[[nodiscard]] Result<void> import_job_state_set(Library& library, std::int64_t job_id, ImportJobState state);
// base / "readers" / 16 hex digits of the SHA-256 of `key`. No I/O.
[[nodiscard]] std::filesystem::path reader_folder_path(const std::filesystem::path& base, std::string_view key);

}  // namespace tarno::import
