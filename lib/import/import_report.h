// The import report and the clearing of past imports: the items of a job that
// the report lists (failed, skipped, duplicate, then imported ones with a
// note, in that order), every item path of a job, and the removal of all
// import jobs with their items.
//
//   auto report = import_report_read(library.writer(), job_id, 500);   // (total, first rows)
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "import/import_jobs.h"
#include "sql/sql.h"
#include "store/error.h"
#include "store/library.h"

namespace tarno::import {

// How many items of the job the report lists, and the first `limit` of
// them. Errors: converted SQLite failures.
[[nodiscard]] Result<std::pair<std::uint64_t, std::vector<ImportItemRecord>>> import_report_read(sql::Database& db,
                                                                                                 std::int64_t job_id,
                                                                                                 std::int64_t limit);

// The stored paths of every item of the job, in no set order.
// Errors: converted SQLite failures.
[[nodiscard]] Result<std::vector<std::string>> import_item_paths_read(sql::Database& db, std::int64_t job_id);

// Removes every import job and, through the schema, its items.
// Errors: "library.read_only"; converted SQLite failures.
[[nodiscard]] Result<void> import_jobs_clear(Library& library);

}  // namespace tarno::import
