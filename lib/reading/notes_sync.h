// Notes sync: one Markdown note file per annotated live book in a folder the
// user chose, kept up to date run after run without disturbing what the user
// wrote. A run recognises existing notes by the book uid they carry, picks a
// stable name per book that never takes over a file of the user, writes only
// notes whose text changes (atomically), moves a note when its book's name
// changes, and counts what it did. It relies on the note texts of
// reading/note_content.h and reads the library on the caller's connection.
//
//   begin a deferred transaction, then
//   auto counts = notes_sync_write(db, {folder, /*front_matter=*/true, false, false});
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "sql/sql.h"
#include "store/error.h"

namespace tarno::reading {

using store::Result;

inline constexpr std::size_t kNotesFolderEntries = 5000;  // looked at per scanned folder
inline constexpr std::size_t kNotesSubfolders = 1000;     // entries of the notes folder looked at for subfolders
inline constexpr std::size_t kMaxNoteBytes = 16u << 20;   // larger files are treated as the user's own

struct NotesSyncOptions {
  std::filesystem::path folder;
  bool front_matter = false;
  bool group_by_author = false;
  bool wiki_links = false;
};

struct NotesSyncCounts {
  std::uint64_t synced = 0;       // notes written
  std::uint64_t unchanged = 0;    // notes already current
  std::uint64_t total_notes = 0;  // annotations of the books that got a note
  bool operator==(const NotesSyncCounts&) const = default;
};

// One full run. REQUIRES: the caller wraps it in one deferred transaction so
// every book is read from one snapshot. Errors: "library.not_found" (the
// folder is missing or not a folder; nothing written); converted SQLite
// failures; folder creation and note writing through library_error_from_io
// (notes written before the failure stay). Unreadable, non-UTF-8 or
// oversized note files, symbolic links and files without the markers are the
// user's: never read as empty, never overwritten.
[[nodiscard]] Result<NotesSyncCounts> notes_sync_write(sql::Database& db, const NotesSyncOptions& options);

// What a run learned about an existing note file.
enum class NoteFileKind : std::uint8_t { owned, managed, foreign };
struct NoteFileState {
  NoteFileKind kind = NoteFileKind::foreign;
  std::string uid;  // owned only
};
struct NoteLocation {
  std::filesystem::path full;
  std::string relative_key;
};
struct NoteIndexes {
  bool fold_case = false;                        // keys ignore letter case (the folder's volume does)
  std::map<std::string, NoteFileState> by_name;  // relative key -> state; first seen wins
  std::map<std::string, NoteLocation> by_uid;    // uid -> note carrying it; first seen wins
};

// Adds the note files (".md", regular files, not followed through links) of
// one folder, at most the first 5000 entries; an unlistable folder adds nothing.
void notes_folder_scan(const std::filesystem::path& folder, const std::optional<std::string>& subfolder,
                       NoteIndexes& indexes);
// The state of one note file's text: owned by the uid it carries, managed
// when it holds the start marker, else foreign.
[[nodiscard]] NoteFileState note_file_state(std::string_view text);

// Whether the folder's volume treats names differing only in letter case as
// one file: asked of an entry already in the folder, else of a probe file
// made and removed again. False when it cannot tell.
[[nodiscard]] bool notes_folder_folds_case(const std::filesystem::path& folder);

// A file-name stem: forbidden and control characters blanked, white space
// collapsed, full stops and spaces trimmed from the ends, cut to `max_bytes`
// at a character boundary; `fallback` when empty; "_" before a reserved
// device name.
[[nodiscard]] std::string note_file_stem(std::string_view text, std::string_view fallback, std::size_t max_bytes);
// The longest whole-character prefix of at most `max_bytes` bytes, without
// full stops and spaces at its end.
[[nodiscard]] std::string truncate_at_char_boundary(std::string_view text, std::size_t max_bytes);
// The path's components joined by "/" (repeated separators and "." dropped),
// each lower-cased in full when `fold_case`.
[[nodiscard]] std::string note_path_key(const std::filesystem::path& path, bool fold_case);

}  // namespace tarno::reading
