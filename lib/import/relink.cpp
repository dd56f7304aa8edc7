// Relinking moved files. Invariants:
//   1. A row is relinked only while it is still missing with the planned
//      size, the new path is free in `files`, and a regular file of that size
//      is at the new path at the moment of the update.
//   2. size and sha256 of a row never change here (equal by construction);
//      changed_size and changed_mtime_ms are not touched.
#include "import/relink.h"

#include <map>
#include <unordered_set>

#include "records/book_paths.h"
#include "upkeep/file_check.h"
#include "upkeep/file_check_txn.h"
#include "import/folder_scan.h"
#include "store/fsutil.h"
#include "store/library_files.h"
#include "store/library_settings.h"

namespace tarno::import {
using namespace ::tarno::store;
using namespace ::tarno::records;
using namespace ::tarno::upkeep;
}  // namespace tarno::import

namespace tarno::import {
namespace {

namespace fs = std::filesystem;

struct Found {
  std::string path;
  std::int64_t size = 0;
  std::int64_t mtime_ms = 0;
};

}  // namespace

// The walk of the folder scan, so that a missing row is never pointed at a
// copy in a hidden folder (a desktop trash), a nested library or a calibre
// library: those copies belong to someone else.
std::vector<std::string> library_files_walk(const fs::path& root) {
  std::vector<std::string> files;
  for (WalkedFile& file : library_folder_walk(root).files) files.push_back(std::move(file.path));
  return files;
}

Result<std::optional<RelinkPlan>> relink_prepare(Library& library) {
  if (auto writable = library.require_writable(); !writable) return fail(writable.error());
  sql::Database& db = library.writer();
  auto missing = db.prepare("SELECT id, size, sha256 FROM files WHERE missing = 1 ORDER BY id");
  if (!missing) return fail(sql_error(db, missing.error()));
  RelinkPlan plan;
  plan.root = library.root;
  for (;;) {
    auto row = missing->step();
    if (!row) return fail(sql_error(db, row.error()));
    if (!*row) break;
    plan.missing.push_back({missing->column_int(0), missing->column_int(1), missing->column_text(2)});
  }
  if (plan.missing.empty()) return std::optional<RelinkPlan>();
  auto keys = db.prepare("SELECT path_key FROM files");
  if (!keys) return fail(sql_error(db, keys.error()));
  for (;;) {
    auto row = keys->step();
    if (!row) return fail(sql_error(db, row.error()));
    if (!*row) break;
    plan.path_keys.insert(keys->column_text(0));
  }
  plan.fold_case = path_keys_fold(db);
  return std::optional<RelinkPlan>(std::move(plan));
}

std::vector<Relink> relink_match(const RelinkPlan& plan) {
  std::unordered_set<std::int64_t> sizes;
  for (const MissingFile& file : plan.missing) sizes.insert(file.size);
  std::map<std::string, std::vector<Found>> found;
  for (const std::string& relative : library_files_walk(plan.root)) {
    const std::string name = fs::path(relative).filename().string();
    if (name.rfind(kTempPrefix, 0) == 0 || junk_file_name(name)) continue;
    if (plan.path_keys.count(file_path_keys(relative, plan.fold_case).path_key) != 0) continue;
    if (plan.path_keys.count("/" + relative) != 0) continue;  // a row's collision key
    const std::optional<FileStat> stat = regular_file_stat(plan.root / relative);
    if (!stat || sizes.count(stat->size) == 0) continue;
    auto digest = sha256_file(plan.root / relative);
    if (!digest) continue;
    found[digest->sha256].push_back({relative, stat->size, stat->mtime_ms});
  }
  std::vector<Relink> relinks;
  if (found.empty()) return relinks;
  for (const MissingFile& file : plan.missing) {
    auto list = found.find(file.sha256);
    if (list == found.end()) continue;
    for (auto it = list->second.begin(); it != list->second.end(); ++it) {
      if (it->size != file.size) continue;
      relinks.push_back({file.id, it->path, it->size, it->mtime_ms});
      list->second.erase(it);
      break;
    }
  }
  return relinks;
}

Result<std::uint64_t> relinks_apply(Library& library, const std::vector<Relink>& relinks) {
  if (auto writable = library.require_writable(); !writable) return fail(writable.error());
  sql::Database& db = library.writer();
  WriteTransaction txn(db);
  if (auto begun = txn.begin(); !begun) return fail(begun.error());
  auto still = db.prepare(
      "SELECT EXISTS(SELECT 1 FROM files WHERE id = ?1 AND missing = 1 AND size = ?2) "
      "AND NOT EXISTS(SELECT 1 FROM files WHERE path_key = ?3)");
  auto update =
      db.prepare("UPDATE files SET path = ?, path_key = ?, stem_key = ?, mtime_ms = ?, missing = 0 WHERE id = ?");
  if (!still) return fail(sql_error(db, still.error()));
  if (!update) return fail(sql_error(db, update.error()));
  std::uint64_t count = 0;
  for (const Relink& relink : relinks) {
    const PathKeys keys = file_path_keys(relink.path, path_keys_fold(db));
    still->reset();
    still->bind(1, relink.id).bind(2, relink.size).bind(3, std::string_view(keys.path_key));
    auto row = still->step();
    if (!row) return fail(sql_error(db, row.error()));
    const bool holds = *row && still->column_int(0) != 0;
    auto path = resolve_library_path(library.root, relink.path);
    if (!holds || !path) continue;
    const std::optional<FileStat> stat = regular_file_stat(*path);
    if (!stat || stat->size != relink.size) continue;
    update->reset();
    update->bind(1, std::string_view(relink.path)).bind(2, std::string_view(keys.path_key));
    update->bind(3, std::string_view(keys.stem_key)).bind(4, relink.mtime_ms).bind(5, relink.id);
    if (auto done = update->run(); !done) return fail(sql_error(db, done.error()));
    ++count;
  }
  if (auto committed = txn.commit(); !committed) return fail(committed.error());
  if (count > 0) library.archive_needs_writing = true;
  return count;
}

Result<std::uint64_t> moved_files_relink(Library& library) {
  auto plan = relink_prepare(library);
  if (!plan) return fail(plan.error());
  if (!*plan) return 0;
  return relinks_apply(library, relink_match(**plan));
}

}  // namespace tarno::import
