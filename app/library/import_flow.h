// Handing paths to the import: the start used by the commands (with the
// waiting list while no writable library is open), the hand-over for other
// features naming their library, draining the waiting list, the single
// import worker, and bringing the import status in line after an open.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "base/error.h"
#include "app/ipc/ipc_error.h"
#include "app/library/import_status.h"

namespace tarno::store {
class Library;
}  // namespace tarno::store
namespace tarno::app::ipc {
class App;
}

namespace tarno::app::library {

class LibraryState;
class ImportState;
struct WaitingList;

inline constexpr std::string_view kWaitingFileName = "import-waiting.jsonl";

// {conflict, "no library is open", library_not_open}
[[nodiscard]] ipc::IpcError no_library_error();

// Runs `action` on the open library under the state's lock only when it is
// the library at `root` (same path) and writable; then refreshes the status.
// Answers whether the action ran.
bool with_open_library_at(LibraryState& state, const std::filesystem::path& root,
                          const std::function<void(::tarno::store::Library&)>& action);

// Starts or extends the import with `paths`, or puts them on the waiting list
// (at most 100000 kept, the rest counted as dropped) while no writable
// library is open. Answers the current status.
[[nodiscard]] tl::expected<ImportStatus, ipc::IpcError> import_start(ipc::App& app,
                                                                     const std::vector<std::string>& paths);

// Rewrites (or removes) the waiting file. Called inside ImportState::with_waiting.
// Errors: "io.write" (also for a path that is not valid UTF-8), "io.remove".
[[nodiscard]] base::Result<void> import_waiting_save(const WaitingList& list);

// Hands the waiting paths to the import when a writable library is open.
void import_waiting_drain(ipc::App& app);

enum class AddOutcome : std::uint8_t { added, not_added };
// For features whose work was started for the library `uid`: not_added when
// no library is open or another one is.
[[nodiscard]] tl::expected<AddOutcome, ipc::IpcError> import_add_paths(ipc::App& app, std::string_view uid,
                                                                       const std::vector<std::string>& paths);

// Makes sure exactly one worker thread works off the open library's job.
void import_worker_start(ipc::App& app);

// After an open: publishes the new library's newest job as the status
// (nothing while a worker runs). Called inside LibraryState::with_writer.
void imports_after_open(ipc::App& app, ::tarno::store::Library& lib);

// True while a worker exists or the status is running, paused or interrupted.
[[nodiscard]] bool import_busy(ImportState& state);

// The book files among launch arguments (program path first): options and
// folders skipped, relative names joined to `cwd`, at most 100000.
[[nodiscard]] std::vector<std::filesystem::path> handed_paths_filter(const std::vector<std::string>& args,
                                                                     const std::filesystem::path& cwd);

}  // namespace tarno::app::library
