// What closing a writable library settles before its handle goes: the undo
// history is dropped, and with it every file the trash folder kept for an
// undo; the metadata archive is written when it lags behind; the write-ahead
// log is folded into the database.
//
//   if (auto settled = library_close_settle(*library); !settled) log(settled.error().display());
//   library.reset();
#pragma once

#include "store/error.h"
#include "store/library.h"

namespace tarno::upkeep {

using store::Library;
using store::Result;

// Nothing for a library that is not writable. Errors: the failure of the
// archive write (the checkpoint is then not made; the history and the trash
// folder are already settled). A failing checkpoint is ignored.
// REQUIRES: the caller holds the library; no transaction is open.
[[nodiscard]] Result<void> library_close_settle(Library& library);

}  // namespace tarno::upkeep
