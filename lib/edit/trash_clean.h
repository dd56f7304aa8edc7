// Keeps the hidden folder's `trash` folder (removed book files waiting for a
// possible undo) from growing: everything no undo entry can still put back
// is removed, then the folder itself when it has become empty.
#pragma once

#include <filesystem>

#include "records/undo.h"

namespace tarno::edit {

using records::UndoHistory;

// The folder `trash` of the library's hidden folder.
[[nodiscard]] std::filesystem::path trash_folder(const std::filesystem::path& root);

// Removes each file of the trash folder whose name no file-restore step of
// the undo history records; sub-folders stay. Best effort: never fails.
// REQUIRES: the caller holds the library (and with it the history).
void clean_trash_folder(const std::filesystem::path& root, const UndoHistory& history);

}  // namespace tarno::edit
