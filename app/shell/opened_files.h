// Book files handed to the running application from outside: a second
// launch's arguments and files opened with the application from the desktop.
// Only existing regular files with a known book extension are kept (at most
// 100,000) and handed, on a detached thread, to the import.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/ipc/app.h"
#include "app/ipc/ipc_error.h"

namespace tarno::app::shell {

inline constexpr std::size_t kMaxOpenedFiles = 100'000;

// Starts importing `paths`; answers the failure to report, if any.
using OpenedFilesImport =
    std::function<std::optional<ipc::IpcError>(ipc::App&, const std::vector<std::filesystem::path>&)>;

// Replaces the import that kept files are handed to (the import pipeline
// installs its own at start-up; until then nothing is imported). Empty = none.
void set_opened_files_import(OpenedFilesImport import);

// The book files among a second launch's arguments (program path first):
// skips the program path, considers at most 100,000 arguments, skips those
// beginning with "-", resolves relative ones against `cwd`, keeps existing
// regular files (links followed) whose names carry a known book extension.
[[nodiscard]] std::vector<std::filesystem::path> opened_files_from_args(const std::vector<std::string>& args,
                                                                        const std::filesystem::path& cwd);

// Of `paths`, at most 100,000 that pass the same file and format checks.
[[nodiscard]] std::vector<std::filesystem::path> opened_files_kept(const std::vector<std::filesystem::path>& paths);

// Selects the files of a second launch and imports them (import_opened_paths).
void import_opened_files(ipc::App& app, const std::vector<std::string>& args, const std::filesystem::path& cwd);

// Keeps the acceptable paths and, when any remain, imports them on a detached
// thread; a failure is written as "import of opened files: <message>" on
// stderr. Returns at once.
void import_opened_paths(ipc::App& app, const std::vector<std::filesystem::path>& paths);

}  // namespace tarno::app::shell
