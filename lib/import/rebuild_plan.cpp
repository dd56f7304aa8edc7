#include "import/rebuild_plan.h"

#include <sys/stat.h>

#include <unordered_set>

#include "import/folder_scan.h"
#include "import/folder_scan_probe.h"
#include "store/fsutil.h"
#include "store/library_settings.h"

namespace tarno::import {
using namespace ::tarno::book;
using namespace ::tarno::store;
using namespace ::tarno::records;
using namespace ::tarno::opening;
}  // namespace tarno::import

namespace tarno::import {
namespace {

namespace fs = std::filesystem;

bool regular_file_at(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool folder_at(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The paths the archive lists: those files take their archived book and are
// not read for metadata.
std::unordered_set<std::string> archived_paths(const std::optional<archive::Export>& archive) {
  std::unordered_set<std::string> paths;
  if (!archive) return paths;
  for (const archive::ExportBook& book : archive->books) {
    for (const archive::ExportFile& file : book.files) paths.insert(file.path);
  }
  return paths;
}

}  // namespace

std::optional<archive::Export> folder_archive_load(const fs::path& folder) {
  const fs::path path = folder / ".tarnobooks" / archive::kArchiveFileName;
  if (!regular_file_at(path)) return std::nullopt;
  auto record = archive::metadata_archive_read(path);
  if (!record) return std::nullopt;  // any fault of the archive: rebuild from the files alone
  return std::move(*record);
}

Result<RebuildPlan> rebuild_plan_make(const fs::path& folder) {
  if (!folder_at(folder)) return fail(LibraryError::not_found());
  RebuildPlan plan;
  plan.archive = folder_archive_load(folder);
  const std::unordered_set<std::string> listed = archived_paths(plan.archive);
  const FolderWalk walk = library_folder_walk(folder);
  auto it = walk.files.cbegin();
  while (const WalkedFile* walked = next_book_file(it, walk.files.cend())) {
    auto absolute = resolve_library_path(folder, walked->path);
    if (!absolute) continue;
    auto digest = sha256_file(*absolute);
    if (!digest) continue;  // vanished or unreadable since the walk: not adopted
    ScannedFile file{*walked, digest->sha256, digest->size, std::nullopt};
    if (!listed.contains(walked->path)) file.probe = scanned_file_probe(*absolute, walked->path);
    plan.files.push_back(std::move(file));
  }
  return plan;
}

}  // namespace tarno::import
