#include "backup/move_final.h"

#include <set>
#include <sys/stat.h>

#include "backup/snapshot.h"

namespace tarno::backup {
using namespace ::tarno::store;
}  // namespace tarno::backup

namespace tarno::backup {
namespace {

namespace fs = std::filesystem;

bool holds_library_database(const fs::path& folder) {
  struct stat info {};
  return ::stat((folder / ".tarnobooks" / "library.sqlite").c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// Removes from the copy every recorded path the new listing lacks.
void drop_vanished(const fs::path& destination, const LibraryTree& tree, CopiedFiles& copied) {
  std::set<std::string> listed;
  for (const ListedFile& file : tree.files) listed.insert(file.path);
  for (auto it = copied.begin(); it != copied.end();) {
    if (listed.count(it->first) != 0) {
      ++it;
      continue;
    }
    std::error_code ignored;
    fs::remove(destination / it->first, ignored);
    it = copied.erase(it);
  }
}

}  // namespace

Result<VerifyOutcome> library_folder_move(Library& library, const fs::path& destination, CopiedFiles& copied,
                                          const ArchiveWriter& write_archive) {
  if (auto writable = library.require_writable(); !writable) return fail(writable.error());
  if (holds_library_database(destination)) return fail(LibraryError::invalid("the destination is a library already"));
  if (library.archive_needs_writing && write_archive) {
    if (auto written = write_archive(library); !written) return fail(written.error());
  }
  auto tree = list_library_tree(library.root);
  if (!tree) return fail(tree.error());
  LibraryTree changed;
  changed.links = tree->links;
  std::vector<std::string> changed_paths;
  for (const ListedFile& file : tree->files) {
    if (file_unchanged_since_copy(copied, file)) continue;
    changed.files.push_back(file);
    changed.total_size += file.size;
    changed_paths.push_back(file.path);
  }
  auto copy = library_files_copy(library.root, destination, changed, copied, {}, {});
  if (!copy) return fail(copy.error());
  auto verified = library_files_verify(destination, copied, changed_paths, {}, {});
  if (!verified) return fail(verified.error());
  if (verified->kind != VerifyOutcome::Kind::verified) return verified;
  drop_vanished(destination, *tree, copied);
  std::error_code ec;
  fs::create_directories(destination / ".tarnobooks", ec);
  if (ec) return fail(library_error_from_io(ec));
  auto snapshot = database_snapshot_write(library.writer(), destination / ".tarnobooks", "library.sqlite");
  if (!snapshot) return fail(snapshot.error());
  return VerifyOutcome{};
}

}  // namespace tarno::backup
