// Finding moved files again: rows marked missing are pointed at a file below
// the library folder that no row refers to and that has the same size and
// SHA-256. Content is the only evidence; names are never compared.
//
//   relink_prepare (db) --> relink_match (walk + hash, no db) --> relinks_apply (db, txn)
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "store/error.h"
#include "store/library.h"

namespace tarno::import {

using store::Library;
using store::Result;

struct MissingFile {
  std::int64_t id = 0;
  std::int64_t size = 0;
  std::string sha256;
};

struct RelinkPlan {
  std::filesystem::path root;
  std::vector<MissingFile> missing;  // ascending id
  std::set<std::string> path_keys;   // of every files row
  bool fold_case = true;             // the keys' rule (path_keys_fold)
};

struct Relink {
  std::int64_t id = 0;
  std::string path;  // new relative path, '/'-separated
  std::int64_t size = 0;
  std::int64_t mtime_ms = 0;

  bool operator==(const Relink&) const = default;
};

// The relative paths of the regular files below the library folder that the
// folder scan lists: hidden folders, nested libraries and calibre libraries
// are left out, links are not followed, unreadable folders are passed over.
[[nodiscard]] std::vector<std::string> library_files_walk(const std::filesystem::path& root);

// Errors: "library.read_only"; database errors. None when nothing is missing.
[[nodiscard]] Result<std::optional<RelinkPlan>> relink_prepare(Library& library);
// Walks and hashes candidate files (same size as a missing row); each found
// file serves at most one row, lower ids first. No database access.
[[nodiscard]] std::vector<Relink> relink_match(const RelinkPlan& plan);
// Re-checks each relink against the row and the disk and applies the ones
// that still hold, in one transaction; the number of rows changed.
[[nodiscard]] Result<std::uint64_t> relinks_apply(Library& library, const std::vector<Relink>& relinks);
// relink_prepare, relink_match, relinks_apply.
[[nodiscard]] Result<std::uint64_t> moved_files_relink(Library& library);

}  // namespace tarno::import
