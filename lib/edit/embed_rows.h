// Which files of a selection of books can take written metadata when the
// library's metadata is embedded into the book files: each distinct file is
// counted once as writable, copy-protected, unsupported or missing, and the
// writable ones are listed in the order found. Reads only.
//
//   auto found = embed_candidates_read(db, {4, 9}, false, 0);
//   for (auto [book, file] : found->files) { ... }
#pragma once

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "store/error.h"
#include "sql/sql.h"

namespace tarno::edit {

using store::Result;

// Invariant: total == writable + drm + unsupported + missing.
struct EmbedCandidates {
  std::uint64_t total = 0;
  std::uint64_t writable = 0;
  std::uint64_t drm = 0;
  std::uint64_t unsupported = 0;
  std::uint64_t missing = 0;
  std::vector<std::pair<std::int64_t, std::int64_t>> files;  // (book id, file id)
};

// True for "epub", "kepub", "fb2", "fbz", "fb2.zip" and "cbz", ASCII case ignored.
[[nodiscard]] bool format_meta_writable(std::string_view format);

// The files of the books (repeated ids counted once; trashed, unknown or
// file-less books add nothing). With `only_one_file` only the file `file_id`
// is considered. A missing file counts as missing before it counts as
// protected. Errors: converted database failures, no partial counts.
[[nodiscard]] Result<EmbedCandidates> embed_candidates_read(sql::Database& db,
                                                            const std::vector<std::int64_t>& book_ids,
                                                            bool only_one_file, std::int64_t file_id);

}  // namespace tarno::edit
