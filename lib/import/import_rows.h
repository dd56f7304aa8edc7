// The rows and files one imported book adds inside the group's transaction:
// its reading-state row, its file row with the facts the extraction found,
// a sidecar cover stored and linked, the savepoint that makes one item's
// writes undoable on their own, and the removal of used sidecar files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/error.h"
#include "import/import_intake.h"
#include "sql/sql.h"

namespace tarno::import {

using records::ProvenanceSource;
using store::LibraryError;
using store::Result;

// One item's savepoint: released by release(); rolled back (ROLLBACK TO,
// then RELEASE) when dropped unreleased or when the release fails.
class ImportSavepoint {
 public:
  explicit ImportSavepoint(sql::Database& db) : db_(db) {}
  ~ImportSavepoint();
  ImportSavepoint(const ImportSavepoint&) = delete;
  ImportSavepoint& operator=(const ImportSavepoint&) = delete;
  [[nodiscard]] Result<void> begin();
  [[nodiscard]] Result<void> release();

 private:
  sql::Database& db_;
  bool open_ = false;
};

[[nodiscard]] Result<void> reading_state_row_create(sql::Database& db, std::int64_t book_id,
                                                    std::string_view timestamp);
// Upserts the field's provenance; source_id and at only for add-ons (a
// database without those columns gets book_id, field and source).
[[nodiscard]] Result<void> import_provenance_record(sql::Database& db, std::int64_t book_id, std::string_view field,
                                                    ProvenanceSource source,
                                                    const std::optional<std::string>& source_id);
// The file row with its flags; with `queue_renames`, an in-place file queues
// its book's files for renaming. Answers the book id.
[[nodiscard]] Result<std::int64_t> import_file_row_write(sql::Database& db, const std::filesystem::path& root,
                                                         bool queue_renames, const IntakeRecord& record,
                                                         std::int64_t book_id, const std::string& relative_path,
                                                         const std::string& sha256);
// Stores the sidecar cover (unless one with its key exists) and links it.
// A cover file written here is appended to `written` and its folder to
// `folders`, so a group that cannot be kept can remove them.
[[nodiscard]] Result<void> import_cover_link(sql::Database& db, const std::filesystem::path& root,
                                             const IntakeRecord& record, std::int64_t book_id,
                                             std::vector<std::filesystem::path>& written,
                                             std::vector<std::filesystem::path>& folders);
// Removes the hint and cover sidecars of `source`; errors ignored.
void import_sidecars_remove(const std::filesystem::path& source);
[[nodiscard]] bool path_in_list(const std::filesystem::path& path, const std::vector<std::filesystem::path>& list);
// "library.invalid" "the library has no fallback names".
[[nodiscard]] LibraryError fallback_names_missing();

}  // namespace tarno::import
