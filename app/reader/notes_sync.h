// The pieces of notes sync that the reader's session commands provide: which
// notes-sync settings apply to a library, and whether a folder may hold the
// notes. Folders are compared as canonical paths (symbolic links and "..")
// resolved, and overlap is refused in both directions.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "app/ipc/app.h"
#include "app/ipc/ipc_error.h"
#include "reading/notes_sync.h"

namespace tarno::app::reader {

struct NotesSyncSettings {
  std::optional<std::string> folder;
  bool enabled = false;
  bool group_by_author = true;
  bool wikilinks = false;
  bool frontmatter = false;
};

// From the settings file's "notesSync", "notesSyncByLibrary" and
// "legacyOwnerPath" keys; never fails (unreadable records give the defaults).
[[nodiscard]] NotesSyncSettings notes_sync_settings_for(const nlohmann::json& settings,
                                                        const std::optional<std::string>& library_uid);

// "notes_sync.folder_missing", "notes_sync.overlaps_library",
// "notes_sync.overlaps_data" (the message is the dotted code).
[[nodiscard]] tl::expected<void, ipc::IpcError> notes_sync_folder_check(
    const std::string& folder, const std::optional<std::filesystem::path>& library_folder,
    const std::filesystem::path& data_folder);

// The database side of one notes-sync run, on a blocking-pool thread: one
// deferred read of the open library, in which the note files are written.
// Answers the run's counts, or none (a skip, nothing written) when the open
// library is no longer the one whose uid the run captured; "no library is
// open" (conflict, library_not_open) and the library's own errors otherwise.
[[nodiscard]] tl::expected<std::optional<::tarno::reading::NotesSyncCounts>, ipc::IpcError> notes_sync_write_blocking(
    ipc::App& app, const ::tarno::reading::NotesSyncOptions& options, const std::optional<std::string>& captured_uid);

}  // namespace tarno::app::reader
