// The open library handle: root folder, the one writer connection, the
// read-only state every write checks first, the held lock (shared with the
// heartbeat), and the reader pool created on first request. Handles are
// made only by library_store_open; closing is dropping the handle.
//
// Folder layout: <root>/.tarnobooks/{library.sqlite, library.lock, backups/,
// covers/, thumbs/, trash/, import/, metadata.json.gz}.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "archive/guard.h"
#include "store/error.h"
#include "store/reader_pool.h"
#include "store/statement_cache.h"
#include "sql/sql.h"

namespace tarno::records {
struct UndoHistory;  // records/undo.h
}  // namespace tarno::records

namespace tarno::store {

struct SharedLibraryLock;  // store/lock.h
class SchemaFeaturesSlot;  // store/schema_probes.h

enum class ReadOnlyState : std::uint8_t { writable, requested, newer_schema, reason };

struct FallbackNames {
  std::string unknown_author;
  std::string untitled;
};

struct LibraryOpenOptions {
  enum class Mode : std::uint8_t { normal, read_only, take_over };
  std::string app_version;
  Mode mode = Mode::normal;
};

// The names books without an author or title are filed under.
struct LibraryNames {
  std::string unknown_author;
  std::string untitled;
};

class Library {
 public:
  Library(std::filesystem::path root, std::string app_version, sql::Database writer);
  ~Library();
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;

  std::filesystem::path root;
  std::string app_version;
  std::optional<FallbackNames> fallback_names;
  ReadOnlyState read_only = ReadOnlyState::writable;
  std::string read_only_reason;        // for ReadOnlyState::reason
  bool archive_needs_writing = false;  // the metadata archive lags behind the database
  // When the last archive snapshot was taken and how many were taken; the
  // guard serialises the archive writes and outlives the handle in snapshots.
  std::optional<std::chrono::steady_clock::time_point> archive_snapshot_at;
  std::uint64_t archive_generation = 0;
  std::shared_ptr<archive::ArchiveGuard> archive_writer = std::make_shared<archive::ArchiveGuard>();
  std::shared_ptr<SharedLibraryLock> lock;  // absent for a read-only library
  std::int64_t schema_version = 0;
  std::int64_t known_version = 26;

  // REQUIRES: the caller holds the library state's lock (one writer thread).
  sql::Database& writer() { return writer_; }
  bool writable() const { return read_only == ReadOnlyState::writable; }
  // "library.read_only" unless writable.
  [[nodiscard]] Result<void> require_writable() const;
  std::filesystem::path hidden_folder() const { return root / ".tarnobooks"; }
  std::filesystem::path backups_folder() const { return hidden_folder() / "backups"; }
  std::filesystem::path database_path() const { return hidden_folder() / "library.sqlite"; }

  // The reader pool, created on the first call.
  std::shared_ptr<ReaderPool> pool();

  // The undo history, in memory only: empty at open, dropped with the handle.
  // REQUIRES: the caller holds the library state's lock.
  // Made on first use; defined with the history in records/undo.cpp, so the
  // store knows nothing of what an undo step holds.
  records::UndoHistory& undo();
  // The library's optional schema parts, probed once on first need.
  SchemaFeaturesSlot& features() { return *features_; }

 private:
  std::shared_ptr<records::UndoHistory> undo_;
  std::unique_ptr<SchemaFeaturesSlot> features_;
  sql::Database writer_;
  // Declared after the writer so that its statements are finalised first.
  std::unique_ptr<StatementCache> statements_;
  std::mutex pool_mutex_;
  std::shared_ptr<ReaderPool> pool_;
};

// Turns an open library read-only for the rest of its life (writer query-only).
void library_set_read_only(Library& library, std::string reason);

// Reloads fallback_names from the settings unknown_author_name and
// untitled_name; absent when either row is missing or cleans to empty.
void read_placeholder_names(Library& library);

// True when the folder holds nothing but system clutter and ".tarnobooks",
// or does not exist; false when it cannot be listed but exists.
[[nodiscard]] bool folder_is_empty(const std::filesystem::path& folder);

// Removes regular files named ".tarnobooks-tmp-*" (not "-aside-") at least
// `min_age_seconds` old; answers how many were removed. Never fails.
std::uint64_t temp_files_sweep(const std::filesystem::path& folder, std::uint64_t min_age_seconds);

}  // namespace tarno::store
