// Opening a library folder: take the lock, tidy the hidden folder, identify
// the database (application id TABK), open the writer with every pragma set
// explicitly, migrate (after a quick check and a pre-migration backup), record
// the first-open rows and run start-up recovery. A database with a newer
// schema, or a read-only request, opens read-only and writes nothing.
//
//   lock --> tidy --> identify --+--> writable: writer, migrate, first open, recovery --> Library
//                                 \-> read-only: query-only connection ----------------> Library
#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include "store/error.h"
#include "store/library.h"

namespace tarno::opening {

using store::Library;
using store::LibraryNames;
using store::LibraryOpenOptions;
using store::Result;

// Errors: "library.locked", "library.not_a_library", "library.foreign",
// "library.corrupt", "library.io", "library.read_only", migration and
// recovery failures. The lock is released on every failure.
[[nodiscard]] Result<std::unique_ptr<Library>> library_store_open(const std::filesystem::path& root,
                                                                  const LibraryOpenOptions& options,
                                                                  const std::optional<LibraryNames>& names);

// Creates <folder>/.tarnobooks/backups and opens the library there.
// Errors: "library.invalid" ("not a folder"), "library.read_only",
// "library.not_empty", I/O errors, then those of library_store_open.
[[nodiscard]] Result<std::unique_ptr<Library>> library_create_at(const std::filesystem::path& folder,
                                                                 const LibraryOpenOptions& options,
                                                                 const std::optional<LibraryNames>& names,
                                                                 bool allow_non_empty);

// True when <folder>/.tarnobooks/library.sqlite is a regular file (links followed).
[[nodiscard]] bool has_library_db(const std::filesystem::path& folder);

// Removes what a failed creation made; keeps what existed before. Never fails.
void library_creation_undo(const std::filesystem::path& folder, bool keep_hidden, bool keep_backups, bool keep_archive);

// Live books (not in the trash).
[[nodiscard]] Result<std::int64_t> live_book_count(Library& library);

// Writer pragmas, in order; every behaviour the store relies on is set
// explicitly rather than left to compile-time defaults.
[[nodiscard]] Result<void> writer_pragmas_apply(sql::Database& db);

}  // namespace tarno::opening
