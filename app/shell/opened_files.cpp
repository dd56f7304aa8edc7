#include "app/shell/opened_files.h"

#include <cstdio>
#include <mutex>
#include <system_error>
#include <thread>

#include "app/ipc/book_formats.h"

namespace tarno::app::shell {
namespace fs = std::filesystem;
namespace {

std::mutex import_mutex;
OpenedFilesImport installed_import;

OpenedFilesImport current_import() {
  std::lock_guard lock(import_mutex);
  return installed_import;
}

bool acceptable(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec) && ipc::book_format_of_name(path).has_value();
}

}  // namespace

void set_opened_files_import(OpenedFilesImport import) {
  std::lock_guard lock(import_mutex);
  installed_import = std::move(import);
}

std::vector<fs::path> opened_files_from_args(const std::vector<std::string>& args, const fs::path& cwd) {
  std::vector<fs::path> kept;
  std::size_t considered = 0;
  for (std::size_t i = 1; i < args.size() && considered < kMaxOpenedFiles; ++i, ++considered) {
    const std::string& arg = args[i];
    if (arg.empty() || arg.front() == '-') continue;
    fs::path path(arg);
    if (path.is_relative()) path = cwd / path;
    if (acceptable(path)) kept.push_back(std::move(path));
  }
  return kept;
}

std::vector<fs::path> opened_files_kept(const std::vector<fs::path>& paths) {
  std::vector<fs::path> kept;
  for (const fs::path& path : paths) {
    if (kept.size() == kMaxOpenedFiles) break;
    if (acceptable(path)) kept.push_back(path);
  }
  return kept;
}

void import_opened_files(ipc::App& app, const std::vector<std::string>& args, const fs::path& cwd) {
  import_opened_paths(app, opened_files_from_args(args, cwd));
}

void import_opened_paths(ipc::App& app, const std::vector<fs::path>& paths) {
  std::vector<fs::path> kept = opened_files_kept(paths);
  if (kept.empty()) return;
  OpenedFilesImport import = current_import();
  if (!import) return;
  std::thread([&app, import = std::move(import), kept = std::move(kept)] {
    if (auto failure = import(app, kept))
      std::fprintf(stderr, "import of opened files: %s\n", failure->message.c_str());
  }).detach();
}

}  // namespace tarno::app::shell
