// Closing a writable library:
//
//   undo_history_clear -> clean_trash_folder (empty history: all goes)
//     -> [archive stale] metadata_archive_save --fails--> error, no checkpoint
//     -> PRAGMA wal_checkpoint(TRUNCATE) (errors ignored)
#include "upkeep/library_close.h"

#include "upkeep/archive_save.h"
#include "edit/trash_clean.h"
#include "records/undo.h"

namespace tarno::upkeep {
using namespace ::tarno::book;
using namespace ::tarno::store;
using namespace ::tarno::records;
using namespace ::tarno::edit;
}  // namespace tarno::upkeep

namespace tarno::upkeep {

Result<void> library_close_settle(Library& library) {
  if (!library.writable()) return {};
  undo_history_clear(library);
  clean_trash_folder(library.root, library.undo());
  if (library.archive_needs_writing) {
    if (auto saved = metadata_archive_save(library); !saved) return saved;
  }
  (void)library.writer().exec("PRAGMA wal_checkpoint(TRUNCATE)");
  return {};
}

}  // namespace tarno::upkeep
