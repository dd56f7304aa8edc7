// The groundwork before a catalogue rebuild or the adoption of a folder: the
// folder's book files (walked without following links, hidden, nested and
// calibre libraries left out), each hashed, and the folder's metadata archive
// when it has a readable one. Reads only; changes nothing on disk.
//
//   auto plan = rebuild_plan_make(folder);
//   auto counts = library_rebuild(library, plan->files, plan->archive ? &*plan->archive : nullptr);
#pragma once

#include <filesystem>
#include <optional>
#include <vector>

#include "archive/archive.h"
#include "store/error.h"
#include "import/rebuild.h"

namespace tarno::import {

using store::Result;

struct RebuildPlan {
  std::vector<ScannedFile> files;          // book files by path, byte-wise
  std::optional<archive::Export> archive;  // the folder's archive, when readable
};

// <folder>/.tarnobooks/metadata.json.gz read when it is a regular file. A
// damaged, foreign, newer or unreadable archive counts as none.
[[nodiscard]] std::optional<archive::Export> folder_archive_load(const std::filesystem::path& folder);

// Every book file of the folder (the recognised book formats of the walk),
// with its SHA-256 and size; a file that cannot be hashed is left out. A file
// the archive does not list is probed for its metadata (scanned_file_probe);
// one it lists carries no probe: the rebuild takes its archived book.
// Errors: "library.not_found" when the folder is not a folder.
[[nodiscard]] Result<RebuildPlan> rebuild_plan_make(const std::filesystem::path& folder);

}  // namespace tarno::import
