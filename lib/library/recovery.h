// Start-up recovery: settles the durable traces that a crash can leave
// between a change on disk and its record in the database, in a fixed order,
// at every writable open: (1) finish recorded journal moves, (2) mark
// interrupted jobs and remove files a migration placed but never recorded,
// (3) settle files set aside under `aside`.
#pragma once

#include <cstdint>
#include <filesystem>

#include "library/error.h"
#include "sql/sql.h"

namespace tarno::library {

class Library;

// Applies every journal job whose target is recorded; answers how many were read.
[[nodiscard]] Result<std::int64_t> rename_jobs_recover(Library& library);
// Running or paused import/calibre jobs become interrupted; unrecorded files
// of calibre-placing.txt are removed and the list deleted.
[[nodiscard]] Result<void> interrupted_jobs_mark(Library& library);
// Puts back, removes or keeps each file set aside, then deletes settled rows.
[[nodiscard]] Result<void> aside_recover(sql::Database& db, const std::filesystem::path& root);

}  // namespace tarno::library
