// The per-file intake: what one import worker does with each item of a
// batch. It checks the source, decides its format, finds out whether the
// library already holds the content, stages a private copy (hashed while it
// is copied) or uses the file where it lies, reads the metadata and cover,
// and sends one verdict per item to the runner. It never writes the database.
//
//   import_intake_worker(context, batch, control, channel);   // on each worker thread
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

#include "records/book_meta.h"
#include "records/book_record.h"
#include "import/import_control.h"
#include "import/import_hints.h"
#include "import/import_jobs.h"

namespace tarno::import {

using book::BookMeta;
using records::ProvenanceEntry;

struct IntakeContext {
  std::filesystem::path staging_folder;
  std::optional<std::filesystem::path> library_root;  // canonical
  std::optional<std::filesystem::path> cover_root;
  std::optional<std::filesystem::path> sidecar_folder;
  std::map<std::string, std::filesystem::path> path_map;
  KnownFiles* known = nullptr;  // REQUIRES: set, and outlives the workers
  bool durable_copies = true;
};

struct IntakeFile {
  std::string sha256;
  std::string format;                           // the files.format word
  std::string source_path;                      // as stored in import_items.path
  std::optional<std::filesystem::path> staged;  // staged copy, or a mapped item's file
  std::optional<std::string> library_path;      // in place: library-relative, '/'-separated
  std::int64_t size = 0;
  bool keep = false;      // never delete `staged` (mapped items)
  bool sidecars = false;  // copied files only
};

struct SidecarCover {
  std::string key;  // SHA-256 of `bytes`
  std::string bytes;
  std::string media_type;
  std::string extension;
};

struct IntakeRecord {
  IntakeFile file;
  BookMeta meta;
  std::vector<ProvenanceEntry> provenance;
  std::optional<HintAddonFields> addon;
  bool drm = false;
  bool has_cover = false;
  std::optional<bool> pdf_reflowable;
  std::optional<std::int64_t> page_count;
  std::optional<bool> comic_rtl;
  std::optional<std::int64_t> comic_pages;
  std::optional<SidecarCover> sidecar_cover;
  std::optional<ImportItemCode> warning;  // metadata_unreadable, metadata_too_large, drm
  bool durable = true;
  std::optional<std::string> sidecar_source;  // whose sidecars go after the commit
};

struct KnownContent {
  std::string sha256;
  std::optional<std::string> sidecar_source;
};
struct IntakeSkipped {
  ImportItemCode code;
};
struct IntakeFailed {
  ImportItemCode code;
};
using IntakeOutcome = std::variant<IntakeRecord, KnownContent, IntakeSkipped, IntakeFailed>;

struct ImportItemResult {
  std::int64_t item_id = 0;
  IntakeOutcome outcome;
};

// A batch of (item id, path) pairs handed out in order under its mutex.
struct IntakeBatch {
  std::mutex mutex;
  std::vector<std::pair<std::int64_t, std::string>> items;
  std::size_t next = 0;
};

// Unbounded many-to-one channel; disconnected once every sender is done.
class ResultChannel {
 public:
  explicit ResultChannel(std::size_t senders) : senders_(senders) {}
  void send(ImportItemResult result);
  void sender_done();
  enum class Wait { result, timeout, disconnected };
  // Waits up to `timeout` for a result (moved into `out`).
  [[nodiscard]] Wait receive(std::chrono::milliseconds timeout, ImportItemResult& out);

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<ImportItemResult> queue_;
  std::size_t senders_;
};

inline constexpr std::int64_t kMaxImportSize = 4294967296;

// Works items off until the batch is used up or the control says stop;
// calls channel.sender_done() when it returns.
void import_intake_worker(const IntakeContext& context, IntakeBatch& batch, JobControl& control,
                          ResultChannel& channel);
// The verdict on one item (what the worker does per pair).
[[nodiscard]] IntakeOutcome import_intake_item(const IntakeContext& context, const std::string& item_path);
// Metadata step on the file to read.
[[nodiscard]] IntakeOutcome intake_meta_read(const IntakeContext& context, IntakeFile file,
                                             const std::filesystem::path& read_path, std::string_view file_name,
                                             const std::filesystem::path& source_path);
// not found -> source_missing, storage full -> disk_full, else source_unreadable.
[[nodiscard]] ImportItemCode io_error_item_code(const std::error_code& error);
// The path is a regular file whose parent is the folder (both canonical).
[[nodiscard]] bool file_directly_in_folder(const std::filesystem::path& folder, const std::filesystem::path& path);
// Removes the staged copy unless kept; errors ignored.
void staged_copy_remove(const IntakeFile& file);

}  // namespace tarno::import
