// Start-up recovery: settles the durable traces that a crash can leave
// between a change on disk and its record in the database, in a fixed order,
// at every writable open: (1) finish recorded journal moves, (2) mark
// interrupted jobs and remove files a migration placed but never recorded,
// (3) settle files set aside under `aside`, (4) remove the converted copies
// listed in `stray_copies`.
#pragma once

#include <cstdint>
#include <filesystem>

#include "store/error.h"
#include "sql/sql.h"

namespace tarno::store {
class Library;
}  // namespace tarno::store

namespace tarno::opening {

using store::Result;

using store::Library;

// Applies every journal job whose target is recorded; answers how many were read.
[[nodiscard]] Result<std::int64_t> rename_jobs_recover(Library& library);
// Running or paused import/calibre jobs become interrupted; unrecorded files
// of calibre-placing.txt are removed and the list deleted.
[[nodiscard]] Result<void> interrupted_jobs_mark(Library& library);
// Puts back, removes or keeps each file set aside, then deletes settled rows.
[[nodiscard]] Result<void> aside_recover(sql::Database& db, const std::filesystem::path& root);
// Deletes the files row (and its file, when the file still matches the row)
// of every stray converted copy, each in its own transaction, and marks the
// metadata archive for writing. A copy that changed since it was recorded, or
// that does not lie inside the library's folder, stays on disk and in the
// list. Reports a failure that stops the pass on standard error; never fails.
void stray_copies_remove(Library& library);

}  // namespace tarno::opening
