// Making a folder that already holds books a library in place: the checks,
// the creation of the hidden folder and database, the rebuild of the
// catalogue from the folder's files (and its metadata archive, when it had
// one), a fresh metadata archive and, when files are kept in order, their
// rename jobs. A failed adoption removes what it created and nothing else;
// book files are never touched here.
//
//   auto plan = rebuild_plan_make(folder);
//   auto adopted = adopt_library_folder(folder, {app_version}, names, keep_in_order, std::move(*plan));
//
//   checks -> note what existed -> library_create_at -> keep-in-order off?
//          -> library_rebuild -> metadata_archive_save -> rename_jobs_enqueue -> done
//   a failure after the creation -> close the library -> library_creation_undo
#pragma once

#include <filesystem>
#include <memory>

#include "store/error.h"
#include "store/library.h"
#include "import/rebuild.h"
#include "import/rebuild_plan.h"

namespace tarno::import {

using store::Library;
using store::LibraryNames;
using store::LibraryOpenOptions;
using store::Result;

struct AdoptedLibrary {
  std::unique_ptr<Library> library;
  RebuildCounts counts;
};

// Consumes `plan` in every outcome; on failure no library stays open.
// Errors:
//   "library.invalid" "already a library"      the folder holds a library database; nothing written
//   "library.invalid" "calibre library folder"  the folder lies in a calibre library; nothing written
//   the creation's errors (cleaned up unless not_empty, locked, read_only,
//     newer_version, corrupt, foreign or invalid: those mean the folder
//     already holds something that is not this adoption's)
//   "library.read_only"                         the new library opened read-only; closed, nothing removed
//   keep-in-order, rebuild, archive and rename-queue errors: closed and cleaned up
[[nodiscard]] Result<AdoptedLibrary> adopt_library_folder(const std::filesystem::path& folder,
                                                          const LibraryOpenOptions& options, const LibraryNames& names,
                                                          bool keep_in_order, RebuildPlan plan);

}  // namespace tarno::import
