// Keeping a library's metadata archive in step with its database: the
// snapshot step (gathers under the caller's exclusive use of the handle), the
// write step (needs no handle; run after releasing the library state's lock)
// and the save that does both. Errors are the store's LibraryError values.
//
//   auto snapshot = metadata_archive_snapshot(library);   // under the state lock
//   ...release the lock...
//   auto written = metadata_archive_write(*snapshot);      // false: a newer one is on disk
#pragma once

#include "archive/archive.h"
#include "store/error.h"
#include "store/library.h"

namespace tarno::upkeep {

using store::Library;
using store::LibraryError;
using store::Result;

// Gathers the record and marks the snapshot taken: archive_needs_writing
// false, archive_snapshot_at now, archive_generation + 1.
// REQUIRES: the caller has the handle to itself.
// Errors: "library.read_only" (nothing changes); the gathering's errors (the
// archive state is left as it was).
[[nodiscard]] Result<archive::ArchiveSnapshot> metadata_archive_snapshot(Library& library);

// Writes the snapshot unless a newer or equal one was written; false then.
// Errors: "library.read_only", "library.disk_full", "library.io"; the old
// archive stays whole and no temporary file is left.
[[nodiscard]] Result<bool> metadata_archive_write(const archive::ArchiveSnapshot& snapshot);

// Snapshot then write on the caller's thread; a failed write sets
// archive_needs_writing again. Whether the write skipped is not reported.
[[nodiscard]] Result<void> metadata_archive_save(Library& library);

// The archive's error values as the store's errors ("library.corrupt" keeps
// its text, "library.newer_version" its two numbers).
[[nodiscard]] LibraryError library_error_from_archive(const base::Error& error);

}  // namespace tarno::upkeep
