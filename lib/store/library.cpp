#include "store/library.h"

#include <dirent.h>
#include <sys/stat.h>

#include <chrono>

#include "base/fd.h"
#include "base/time.h"
#include "store/beside.h"
#include "store/fsutil.h"
#include "store/library_files.h"
#include "store/library_settings.h"
#include "store/schema_probes.h"
#include "store/time_text.h"

namespace tarno::store {

Library::Library(std::filesystem::path root_in, std::string app_version_in, sql::Database writer)
    : root(std::move(root_in)),
      app_version(std::move(app_version_in)),
      features_(std::make_unique<SchemaFeaturesSlot>()),
      writer_(std::move(writer)),
      statements_(std::make_unique<StatementCache>(writer_, 64)) {}

// Work left running beside the handle ends first; then members go in
// reverse order: the pool reference, the writer, then this handle's share
// of the lock (released when the last share goes).
Library::~Library() { library_beside_wait(*this, true); }

Result<void> Library::require_writable() const {
  if (!writable()) return fail(LibraryError::read_only());
  return {};
}

std::shared_ptr<ReaderPool> Library::pool() {
  std::lock_guard guard(pool_mutex_);
  if (!pool_) pool_ = library_pool_new(root);
  return pool_;
}

void library_set_read_only(Library& library, std::string reason) {
  (void)library.writer().exec("PRAGMA query_only = ON");
  library.read_only = ReadOnlyState::reason;
  library.read_only_reason = std::move(reason);
}

void read_placeholder_names(Library& library) {
  library.fallback_names.reset();
  auto author = library_setting_read(library.writer(), "unknown_author_name");
  auto untitled = library_setting_read(library.writer(), "untitled_name");
  if (!author || !untitled || !*author || !*untitled) return;
  FallbackNames names{clean_display_text(**author), clean_display_text(**untitled)};
  if (names.unknown_author.empty() || names.untitled.empty()) return;
  library.fallback_names = std::move(names);
}

bool folder_is_empty(const std::filesystem::path& folder) {
  const base::Dir dir(::opendir(folder.c_str()));
  if (!dir) {
    struct stat st {};
    return ::stat(folder.c_str(), &st) != 0;
  }
  bool empty = true;
  while (dirent* e = ::readdir(dir.get())) {
    std::string_view name = e->d_name;
    if (name == "." || name == ".." || name == ".tarnobooks" || junk_file_name(name)) continue;
    empty = false;
    break;
  }
  return empty;
}

std::uint64_t temp_files_sweep(const std::filesystem::path& folder, std::uint64_t min_age_seconds) {
  const base::Dir dir(::opendir(folder.c_str()));
  if (!dir) return 0;
  const auto now = std::chrono::system_clock::to_time_t(base::now());
  std::uint64_t removed = 0;
  while (dirent* e = ::readdir(dir.get())) {
    std::string_view name = e->d_name;
    if (!base::is_temp_name(name) || name.starts_with(kAsidePrefix)) continue;
    const std::filesystem::path path = folder / e->d_name;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (st.st_mtime <= now && static_cast<std::uint64_t>(now - st.st_mtime) < min_age_seconds) continue;
    if (::unlink(path.c_str()) == 0) ++removed;
  }
  return removed;
}

}  // namespace tarno::store
