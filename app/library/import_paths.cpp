// Handed paths to import items.

#include "app/library/import_paths.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "app/ipc/book_formats.h"
#include "store/library_files.h"

namespace tarno::app::library {
namespace store = ::tarno::store;
namespace import = ::tarno::import;
namespace fs = std::filesystem;

namespace {

using import::ImportDecided;
using import::ImportItemCode;
using import::ImportItemState;

void add_file_entry(const fs::path& path, std::vector<import::NewImportItem>& out) {
  if (!ipc::book_format_of_name(path)) {
    out.push_back({path.string(), ImportDecided{ImportItemState::skipped, ImportItemCode::unsupported_format}});
    return;
  }
  out.push_back({path.string(), std::nullopt});
}

void walk_folder(const fs::path& folder, std::vector<import::NewImportItem>& out) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) {
    out.push_back({folder.string(), ImportDecided{ImportItemState::failed, ImportItemCode::source_unreadable}});
    return;
  }
  std::vector<std::string> names;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    names.push_back(it->path().filename().string());
  }
  std::sort(names.begin(), names.end());  // byte order of the raw names
  for (const std::string& name : names) {
    if (name.empty() || name[0] == '.' || store::junk_file_name(name)) continue;
    fs::path entry = folder / name;
    auto status = fs::symlink_status(entry, ec);
    if (ec) continue;
    if (fs::is_directory(status)) {
      walk_folder(entry, out);
    } else if (fs::is_regular_file(status)) {
      add_file_entry(entry, out);
    }
  }
}

}  // namespace

bool job_unfinished(import::ImportJobState state) {
  return state == import::ImportJobState::running || state == import::ImportJobState::paused ||
         state == import::ImportJobState::interrupted;
}

std::vector<import::NewImportItem> import_paths_expand(const std::vector<std::string>& paths) {
  std::vector<import::NewImportItem> out;
  for (const std::string& text : paths) {
    fs::path path(text);
    std::error_code ec;
    auto status = fs::status(path, ec);
    if (ec || !fs::exists(status)) {
      out.push_back({text, ImportDecided{ImportItemState::failed, ImportItemCode::source_missing}});
    } else if (fs::is_directory(status)) {
      walk_folder(path, out);
    } else {
      add_file_entry(path, out);
    }
  }
  return out;
}

}  // namespace tarno::app::library
