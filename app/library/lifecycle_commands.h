// The fifteen library lifecycle commands of the main window: status, known
// libraries, opening (a folder, the default folder, a chosen folder),
// adopting a folder, the check, backups and restore, the fallback names and
// the lock holder. Every entry refuses other windows first, reads its
// arguments with the shell's argument-error texts and does its file and
// database work on the blocking pool.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "app/ipc/invocation.h"
#include "app/ipc/ipc_error.h"
#include "store/library.h"
#include "app/library/library_status.h"

namespace tarno::app::ipc {
class App;
}

namespace tarno::app::library {

// The command rows of this feature (all asynchronous).
[[nodiscard]] std::span<const ipc::CommandRow> lifecycle_command_rows();

inline constexpr std::uint64_t kLockFreshSeconds = 900;

// The library folders this computer can switch to: the default folder, the
// settings' known folders, then the open one; each holding a library
// database, each place once.
[[nodiscard]] std::vector<std::string> library_known_list(ipc::App& app);

// Another computer's fresh lock on the library at `folder`: its computer
// name; none for a missing, unreadable, own or stale (900 s) lock.
// `now_unix` is the wall clock in seconds.
[[nodiscard]] std::optional<std::string> lock_holder_read(const std::filesystem::path& folder, std::uint64_t now_unix);

// The open library's folder and stored fallback names, copied under the
// library lock, for work done outside it. Errors: {conflict, "no library is
// open", library_not_open}.
struct OpenLibrarySnapshot {
  std::filesystem::path root;
  std::optional<::tarno::store::LibraryNames> names;
};
[[nodiscard]] tl::expected<OpenLibrarySnapshot, ipc::IpcError> open_library_snapshot(ipc::App& app);

// Stores the names when the writable open library has none or no books;
// recomputes the status. Errors: the store's, through ipc_error_from_library.
[[nodiscard]] tl::expected<LibraryStatus, ipc::IpcError> fallback_names_store(
    ipc::App& app, const ::tarno::store::LibraryNames& names);

}  // namespace tarno::app::library
