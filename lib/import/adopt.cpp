#include "import/adopt.h"

#include <system_error>
#include <utility>

#include "upkeep/archive_save.h"
#include "import/folder_scan.h"
#include "records/layout.h"
#include "opening/rename_journal.h"
#include "opening/store_open.h"

namespace tarno::import {
using namespace ::tarno::book;
using namespace ::tarno::store;
using namespace ::tarno::records;
using namespace ::tarno::opening;
using namespace ::tarno::upkeep;
}  // namespace tarno::import

namespace tarno::import {
namespace {

namespace fs = std::filesystem;

// What the folder held before; the clean-up removes only what is newer.
struct Existed {
  bool hidden = false;
  bool backups = false;
  bool archive = false;
};

bool entry_exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

Existed note_existing(const fs::path& folder) {
  const fs::path hidden = folder / ".tarnobooks";
  return {entry_exists(hidden), entry_exists(hidden / "backups"), entry_exists(hidden / "metadata.json.gz")};
}

void clean_up(const fs::path& folder, const Existed& existed) {
  library_creation_undo(folder, existed.hidden, existed.backups, existed.archive);
}

// Creation errors that mean the folder holds something this adoption did
// not make: nothing may be removed then.
bool creation_error_keeps_files(const LibraryError& error) {
  switch (error.kind) {
    case LibraryErrorKind::not_empty:
    case LibraryErrorKind::locked:
    case LibraryErrorKind::read_only:
    case LibraryErrorKind::newer_version:
    case LibraryErrorKind::corrupt:
    case LibraryErrorKind::foreign:
    case LibraryErrorKind::invalid:
      return true;
    default:
      return false;
  }
}

// The steps after the creation, on the open library.
Result<RebuildCounts> fill_library(Library& library, bool keep_in_order, const RebuildPlan& plan) {
  if (!keep_in_order) {
    if (auto r = set_keep_in_order(library, false); !r) return fail(r.error());
  }
  auto counts = library_rebuild(library, plan.files, plan.archive ? &*plan.archive : nullptr);
  if (!counts) return counts;
  if (auto r = metadata_archive_save(library); !r) return fail(r.error());
  auto keep = read_keep_in_order(library);
  if (!keep) return fail(keep.error());
  if (*keep) {
    if (auto r = rename_jobs_enqueue(library); !r) return fail(r.error());
  }
  return counts;
}

}  // namespace

Result<AdoptedLibrary> adopt_library_folder(const fs::path& folder, const LibraryOpenOptions& options,
                                            const LibraryNames& names, bool keep_in_order, RebuildPlan plan) {
  const RebuildPlan consumed = std::move(plan);
  if (has_library_db(folder)) return fail(LibraryError::invalid("already a library"));
  if (is_inside_calibre_library(folder)) return fail(LibraryError::invalid("calibre library folder"));
  const Existed existed = note_existing(folder);
  auto created = library_create_at(folder, options, names, true);
  if (!created) {
    if (!creation_error_keeps_files(created.error())) clean_up(folder, existed);
    return fail(created.error());
  }
  std::unique_ptr<Library> library = std::move(*created);
  if (!library->writable()) return fail(LibraryError::read_only());  // closed as `library` goes
  auto counts = fill_library(*library, keep_in_order, consumed);
  if (!counts) {
    library.reset();
    clean_up(folder, existed);
    return fail(counts.error());
  }
  return AdoptedLibrary{std::move(library), *counts};
}

}  // namespace tarno::import
