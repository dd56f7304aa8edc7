// Expansion of handed files and folders into import items: folders walked
// depth first in byte order of names, hidden names and clutter skipped, links
// never followed inside folders; a file without a book format is decided as
// skipped, a missing path as failed. No lock is needed.
#pragma once

#include <string>
#include <vector>

#include "import/import_jobs.h"

namespace tarno::app::library {

[[nodiscard]] std::vector<::tarno::import::NewImportItem> import_paths_expand(const std::vector<std::string>& paths);

// The newest job is unfinished: running, paused or interrupted.
[[nodiscard]] bool job_unfinished(::tarno::import::ImportJobState state);

}  // namespace tarno::app::library
