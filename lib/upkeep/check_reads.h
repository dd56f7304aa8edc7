// The store side of the library check: copies waiting to be dealt with, the
// database's integrity check, the search index check (rebuilt once when
// damaged), the file rows read in id batches, and the missing marks the check
// changed, written in one transaction.
//
//   auto rows = file_rows_after_read(library.writer(), after, 500);   // next batch by id
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "sql/sql.h"
#include "store/error.h"
#include "store/library.h"

namespace tarno::upkeep {

// The paths of set-aside files and of stray copies, sorted, each once; empty
// for schemas before version 10. Errors: converted SQLite failures.
[[nodiscard]] store::Result<std::vector<std::string>> copies_waiting_read(store::Library& library);

// The lines PRAGMA integrity_check(100) answers; exactly {"ok"} for a sound
// database. Errors: converted SQLite failures.
[[nodiscard]] store::Result<std::vector<std::string>> integrity_check_read(sql::Database& db);

// The search index's own integrity check; a damaged (corrupt) index is
// rebuilt once. Errors: the rebuild's failure, or the check's when it is not
// corruption. REQUIRES: a writable library from schema version 4.
[[nodiscard]] store::Result<void> search_index_check(sql::Database& db);

struct StoredFileRow {
  std::int64_t id = 0;
  std::string path;
  std::int64_t size = 0;
  std::string sha256;
  bool missing = false;
};

// Up to `limit` file rows with id > `after`, by id. Errors: converted SQLite failures.
[[nodiscard]] store::Result<std::vector<StoredFileRow>> file_rows_after_read(sql::Database& db, std::int64_t after,
                                                                             std::int64_t limit);

// Sets each (file id, missing) mark in one transaction and flags the archive
// for writing. Nothing for an empty list or a library that is not writable.
// Errors: converted SQLite failures (rolled back).
[[nodiscard]] store::Result<void> file_missing_marks_write(store::Library& library,
                                                           const std::vector<std::pair<std::int64_t, bool>>& marks);

}  // namespace tarno::upkeep
