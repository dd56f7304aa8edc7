#include "settings/data_dir.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "base/utf8.h"
#include "settings/language_tag.h"

namespace tarno::settings {
namespace fs = std::filesystem;

namespace {

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

fs::path home_dir() {
  std::string home = env("HOME");
  if (!home.empty()) return home;
  // No HOME (a service or a stripped environment): ask the password database.
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return fs::temp_directory_path();
}

// An XDG base folder: the variable when it holds an absolute path, else the fallback under home.
fs::path xdg_base(const char* var, const char* fallback_under_home) {
  fs::path p = env(var);
  if (!p.empty() && p.is_absolute()) return p;
  return home_dir() / fallback_under_home;
}

// The override with white space trimmed from both ends; empty when unset,
// blank or not valid UTF-8.
std::string data_dir_override() {
  std::string value = env("TARNOBOOKS_DATA_DIR");
  if (!base::valid_utf8(value)) return {};
  return std::string(trim_unicode_space(value));
}

}  // namespace

DataDirs resolve_data_dirs() {
  DataDirs dirs;
  std::string over = data_dir_override();
  if (!over.empty()) {
    // Each data folder keeps its own caches (kept update, cover cache), so a
    // test or second data folder never shares them with the user's own.
    dirs.data = over;
    dirs.cache = dirs.data / kOverrideCacheFolder;
    dirs.overridden = true;
  } else {
    dirs.data = xdg_base("XDG_DATA_HOME", ".local/share") / "tarnobooks";
    dirs.cache = xdg_base("XDG_CACHE_HOME", ".cache") / "tarnobooks";
  }
  return dirs;
}

base::Result<void> ensure_private_dir(const fs::path& dir) {
  std::error_code ec;
  // A folder that already exists keeps the rights its owner gave it.
  bool existed = fs::exists(fs::symlink_status(dir, ec));
  ec.clear();
  fs::create_directories(dir, ec);
  // Another process creating the same parent at the same moment makes the
  // first attempt fail half-way; the second finds the parent in place.
  if (ec) {
    ec.clear();
    fs::create_directories(dir, ec);
  }
  if (ec) return base::fail("settings.data_dir", fmt::format("cannot create {}: {}", dir.string(), ec.message()));
  if (!fs::is_directory(dir, ec))
    return base::fail("settings.data_dir", fmt::format("{} exists but is not a folder", dir.string()));
  if (existed) return {};
  fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace, ec);
  if (ec)
    return base::fail("settings.data_dir",
                      fmt::format("cannot restrict {} to its owner: {}", dir.string(), ec.message()));
  return {};
}

}  // namespace tarno::settings
