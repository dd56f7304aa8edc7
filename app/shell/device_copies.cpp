#include "app/shell/device_copies.h"

#include <string>
#include <system_error>

namespace tarno::app::shell {
namespace fs = std::filesystem;
namespace {

constexpr std::size_t kCopyIdLength = 32;

bool is_copy_name(std::string_view name, std::string_view prefix) {
  if (!name.starts_with(prefix) || name.size() != prefix.size() + kCopyIdLength) return false;
  for (char c : name.substr(prefix.size()))
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

}  // namespace

void device_copy_dirs_sweep(const fs::path& folder, std::initializer_list<std::string_view> prefixes) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return;
    std::error_code kind_ec;
    if (!it->is_directory(kind_ec) || it->is_symlink(kind_ec)) continue;
    const std::string name = it->path().filename().string();
    for (std::string_view prefix : prefixes) {
      if (!is_copy_name(name, prefix)) continue;
      std::error_code remove_ec;
      fs::remove_all(it->path(), remove_ec);
      break;
    }
  }
}

void device_copies_sweep_at_start(const fs::path& cache_dir) {
  device_copy_dirs_sweep(cache_dir / "reader-state", {"kobo-reading-"});
  device_copy_dirs_sweep(cache_dir / "reader-clippings", {"kobo-reading-"});
  device_copy_dirs_sweep(cache_dir / "reader-state", {"pb-reading-", "pb-notes-"});
  device_copy_dirs_sweep(cache_dir / "reader-clippings", {"pb-reading-", "pb-notes-"});
}

}  // namespace tarno::app::shell
