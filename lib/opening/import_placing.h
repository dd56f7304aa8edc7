// The list of book files an import group has moved into the library folder
// but not yet recorded: "import-placing.txt" in the import staging folder,
// one library-relative path per line. A line is written before its file is
// moved, the list goes once the group's transaction has ended, and the
// recovery at the next writable open removes every listed file that no
// files row names, so a crash between the move and the commit leaves no
// untracked copy behind.
//
//   import_placing_note(root, "A/Title.epub");   // then rename into place
//   ... COMMIT (or ROLLBACK and remove) ...
//   import_placing_clear(root);
#pragma once

#include <filesystem>
#include <string_view>

#include "store/error.h"

namespace tarno::opening {

using store::Result;

// The import staging folder of the library at `root` (".tarnobooks/import").
[[nodiscard]] std::filesystem::path import_staging_folder(const std::filesystem::path& root);

// "import-placing.txt" in the import staging folder of the library at `root`.
[[nodiscard]] std::filesystem::path import_placing_list(const std::filesystem::path& root);

// Appends `relative` and a line feed (the staging folder is made when
// missing). Errors: file-system errors through library_error_from_io; the
// file must then not be moved.
[[nodiscard]] Result<void> import_placing_note(const std::filesystem::path& root, std::string_view relative);

// Flushes the list to stable storage (before the group's commit, so that a
// power cut cannot keep a placed file while losing its line). Never fails.
void import_placing_flush(const std::filesystem::path& root);

// Removes the list; a missing list is fine. Never fails.
void import_placing_clear(const std::filesystem::path& root);

}  // namespace tarno::opening
