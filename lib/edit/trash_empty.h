// Emptying the trash of one space (books or comics): the only permanent
// deletion of books. Files go first, each through the library path check; a
// book row is deleted only when every one of its files is gone from disk.
// Nothing of it can be undone. Afterwards unused cover files are swept.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

#include "store/library.h"
#include "records/undo.h"

namespace tarno::edit {

using records::UndoHistory;
using store::Library;
using store::Result;

struct TrashEmptied {
  std::int64_t books = 0;                 // book rows deleted
  std::int64_t kept = 0;                  // trashed books of the space left in place
  std::int64_t files = 0;                 // files removed from disk
  std::int64_t bytes = 0;                 // stored sizes of those files
  std::vector<std::int64_t> removed_ids;  // ascending
};

// Removes the folders above a removed file, from its own folder upwards,
// stopping at the first that cannot be removed (not empty, or any failure).
// Never touches the library folder itself.
void library_folders_prune(const std::filesystem::path& root, std::string_view relative);

struct TrashSize {
  std::int64_t books = 0;
  std::int64_t bytes = 0;  // recorded sizes of their files
};

// The trashed books of the space and the recorded size of their files. Reads
// only; a read-only library answers too. "library.invalid" "unknown kind".
[[nodiscard]] Result<TrashSize> trash_size(Library& library, std::string_view kind);

// `kind` is "book" or "comic" (else "library.invalid" "unknown kind"). Files
// are first moved into a staging folder of the hidden folder; only after the
// rows are deleted and committed are the staged files deleted, so a failed
// commit puts every file back and no file is lost while the database still
// names it. A file that cannot be moved keeps its book, untouched files
// included, in the trash. Failures: "library.read_only"; database errors
// (rolled back, files back in place).
[[nodiscard]] Result<TrashEmptied> trash_empty(Library& library, const UndoHistory& history, std::string_view kind);

}  // namespace tarno::edit
