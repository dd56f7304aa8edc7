// Where an import's files come from and where they wait: the expansion of
// handed-over paths (folders walked depth first in byte order, links inside
// folders never followed) into a flat candidate list, the library's staging
// folder, the local staging path of a reader device's file, the writers of
// the hint and cover sidecars, and the sweep of old staged files.
//
//   std::vector<NewImportItem> items = import_paths_expand({"/home/me/Books"});
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "opening/import_placing.h"
#include "store/error.h"
#include "import/import_hints.h"
#include "import/import_jobs.h"

namespace tarno::import {

using opening::import_staging_folder;
using store::Result;

// Never fails as a whole: a missing path, an unreadable folder or a path
// that is not UTF-8 becomes a decided failed entry; a file that is no book a
// decided skipped one. Hidden names and clutter inside folders are left out.
[[nodiscard]] std::vector<NewImportItem> import_paths_expand(const std::vector<std::filesystem::path>& paths);

// base/readers/<16 hex of key>/<16 hex of storage NUL device path>/<stem>.<ext>;
// none for a temporary name or a file that is no book. No I/O.
[[nodiscard]] std::optional<std::filesystem::path> reader_staging_path(const std::filesystem::path& base,
                                                                       std::string_view device_key,
                                                                       std::string_view storage,
                                                                       std::string_view device_path);

// Write the sidecars of `book_file` (nothing when it has no sidecar path).
// Errors: the I/O error of creating or writing the file.
[[nodiscard]] Result<void> import_hint_write(const std::filesystem::path& book_file, const ImportHint& hint);
[[nodiscard]] Result<void> import_cover_sidecar_write(const std::filesystem::path& book_file, std::string_view bytes);

// Deletes files below `folder` at least `min_age` old (or of unknown age)
// unless kept, then folders left empty; links are removed, never followed.
// Adds the number of deleted files to `deleted`. Ignores every error.
void staging_sweep(const std::filesystem::path& folder, const std::set<std::filesystem::path>& keep,
                   std::chrono::nanoseconds min_age, std::uint64_t& deleted);

}  // namespace tarno::import
