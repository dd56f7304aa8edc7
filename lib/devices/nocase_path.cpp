#include "devices/nocase_path.h"

#include <cerrno>

#include <dirent.h>
#include <sys/stat.h>

#include "base/ascii.h"
#include "base/utf8.h"

namespace tarno::devices {
namespace fs = std::filesystem;
namespace {

LookupResult found(fs::path p) { return {Lookup::found, std::move(p), {}}; }
LookupResult not_found() { return {}; }
LookupResult failed(int err) { return {Lookup::failed, {}, std::error_code(err, std::generic_category())}; }

bool gone(int err) { return err == ENOENT || err == ENOTDIR; }

class Dir {
 public:
  explicit Dir(const fs::path& p) : d_(::opendir(p.c_str())) {}
  ~Dir() {
    if (d_) ::closedir(d_);
  }
  Dir(const Dir&) = delete;
  Dir& operator=(const Dir&) = delete;
  DIR* get() const { return d_; }

 private:
  DIR* d_;
};

// The metadata of `p` without following a link; the kind of entry it is.
enum class Kind { missing, link, folder, file, other, error };
Kind kind_of(const fs::path& p, int& err) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) {
    err = errno;
    return gone(err) ? Kind::missing : Kind::error;
  }
  if (S_ISLNK(st.st_mode)) return Kind::link;
  if (S_ISDIR(st.st_mode)) return Kind::folder;
  if (S_ISREG(st.st_mode)) return Kind::file;
  return Kind::other;
}

LookupResult scan(const fs::path& folder, std::string_view name) {
  Dir dir(folder);
  if (!dir.get()) return gone(errno) ? not_found() : failed(errno);
  std::size_t seen = 0;
  while (seen < kNocaseScanLimit) {
    errno = 0;
    dirent* e = ::readdir(dir.get());
    if (!e) break;  // end, or an entry the listing could not read
    std::string_view entry(e->d_name);
    if (entry == "." || entry == "..") continue;
    ++seen;
    if (e->d_type == DT_LNK) continue;
    if (entry.size() != name.size() || !base::ascii_iequal(entry, name)) continue;
    if (!base::valid_utf8(entry)) continue;
    int err = 0;
    Kind k = kind_of(folder / entry, err);
    if (k == Kind::missing || k == Kind::link || k == Kind::error) continue;
    return found(folder / entry);
  }
  return not_found();
}

LookupResult expect_kind(LookupResult r, Kind wanted) {
  if (r.outcome != Lookup::found) return r;
  int err = 0;
  Kind k = kind_of(r.path, err);
  if (k == Kind::error) return failed(err);
  return k == wanted ? r : not_found();
}

}  // namespace

LookupResult device_entry_find_nocase(const fs::path& folder, std::string_view name) {
  fs::path exact = folder / name;
  int err = 0;
  switch (kind_of(exact, err)) {
    case Kind::link:
      return not_found();
    case Kind::missing:
      return scan(folder, name);
    case Kind::error:
      return failed(err);
    default:
      return found(std::move(exact));
  }
}

LookupResult device_dirs_resolve(const fs::path& root, const std::vector<std::string>& names) {
  fs::path current = root;
  for (const std::string& name : names) {
    LookupResult r = expect_kind(device_entry_find_nocase(current, name), Kind::folder);
    if (r.outcome != Lookup::found) return r;
    current = std::move(r.path);
  }
  return found(std::move(current));
}

LookupResult device_file_resolve(const fs::path& root, const std::vector<std::string>& folder_names,
                                 std::string_view file_name) {
  LookupResult dir = device_dirs_resolve(root, folder_names);
  if (dir.outcome != Lookup::found) return dir;
  return expect_kind(device_entry_find_nocase(dir.path, file_name), Kind::file);
}

bool pocketbook_layout_present(const fs::path& root) {
  LookupResult system = device_dirs_resolve(root, {"system"});
  if (system.outcome != Lookup::found) return false;
  if (device_dirs_resolve(system.path, {"explorer-3"}).outcome == Lookup::found) return true;
  if (device_dirs_resolve(system.path, {"explorer-2"}).outcome == Lookup::found) return true;
  return device_file_resolve(system.path, {"config"}, "books.db").outcome == Lookup::found;
}

}  // namespace tarno::devices
