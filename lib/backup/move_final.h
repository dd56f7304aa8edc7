// The last step of a library move, run while the move job holds the open
// library: bring the copy up to date with what changed since it was made,
// verify that, drop from the copy what the library no longer has, and write
// a consistent copy of the database into the destination's hidden folder.
// Only `verified` lets the job switch over; the library itself is untouched.
#pragma once

#include <filesystem>
#include <functional>

#include "store/error.h"
#include "store/library.h"
#include "backup/tree_copy.h"

namespace tarno::backup {

using store::Library;
using store::Result;

// Writes the library's metadata archive (metadata.json.gz) when it is stale.
using ArchiveWriter = std::function<Result<void>(Library&)>;

// Errors: "library.read_only"; "library.invalid" "the destination is a
// library already"; the archive writer's, the listing's, the copy's and the
// database copy's errors. A verification mismatch is not an error: the
// answer is `mismatched` with the paths and the database is not copied.
[[nodiscard]] Result<VerifyOutcome> library_folder_move(Library& library, const std::filesystem::path& destination,
                                                        CopiedFiles& copied, const ArchiveWriter& write_archive);

}  // namespace tarno::backup
