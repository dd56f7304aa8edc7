// The one procedure that makes a library folder the current library: it
// chooses from the folder's state whether to open, create, make a library of
// a folder of books, report it missing or ask for setup; installs the opened
// handle in LibraryState; records it in the settings; and tells the windows.
// Every outcome is published as the library status; nothing is returned.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "app/library/state.h"
#include "store/library.h"

namespace tarno::app::ipc {
class App;
}

namespace tarno::app::library {

enum class OpenRequest : std::uint8_t { make_here, make_here_in_order, open_only, open_or_setup, open_or_create };
enum class AccessMode : std::uint8_t { normal, read_only, take_over };

struct OpenPlan {
  enum class Kind : std::uint8_t { Open, Create, MakeLibrary, Missing, NeedsSetup };
  Kind kind = Kind::Missing;
  bool flag = false;  // MakeLibrary: keep_in_order; NeedsSetup: can_create
  bool operator==(const OpenPlan&) const = default;
};

// The decision table; `absent`: the folder's metadata cannot be read.
[[nodiscard]] OpenPlan open_plan_choose(bool has_database, bool absent, bool empty, OpenRequest request,
                                        bool names_given);
// "Open", "MakeLibrary { keep_in_order: true }", "NeedsSetup { can_create: false }", ...
[[nodiscard]] std::string open_plan_text(const OpenPlan& plan);

inline constexpr std::size_t kKnownLibrariesKept = 12;

// Folds the installed library's write-ahead log into the database and
// truncates it; nothing without a library. A failure is left for the next
// open to settle. Runs in the writer's turn `held`.
void library_checkpoint(const LibraryState::Writer& held);

// The steps of a library switch, in the order the open procedure runs them
// after a successful open: library_close_current (the previous library),
// library_weak_set (the new lock record), the import status of the new
// library, the settings and inbox memory, library_switch_finish; then the
// new library is installed. No step fails the switch: each reports its own
// failures on standard error.

// Closes the installed library (nothing but the hook and the empty lock
// record when none is open): the undo history and trash go, a stale metadata
// archive is written, the write-ahead log is folded in. A failed archive save
// closes the library at once and skips the checkpoint.
// Runs in the writer's turn `held`; the closing runs outside the library lock.
void library_close_current(ipc::App& app, LibraryState::Writer& held);
// Replaces the lock record that background watchers check for "still open".
void library_weak_set(LibraryState& state, std::weak_ptr<::tarno::store::SharedLibraryLock> record);
// The last step before the new library is installed: a sort language the
// window chose is applied to a writable library.
void library_switch_finish(LibraryState& state, ::tarno::store::Library& library);

// An error as a diagnostic line prints it: the variant name and its payload,
// e.g. `Locked(LockHolder { computer: "x", pid: 7, same_computer: true, os_held: false })`.
[[nodiscard]] std::string library_error_debug(const ::tarno::store::LibraryError& error);

// Called after another library replaced an open one (features above the
// library layer reset what belonged to the old one). Set once at start-up.
using LibrarySwitchHook = void (*)(ipc::App& app);
void library_switch_hook_set(LibrarySwitchHook hook);

void library_open_at(ipc::App& app, const std::filesystem::path& folder, AccessMode access, OpenRequest request,
                     const std::optional<::tarno::store::LibraryNames>& names);

}  // namespace tarno::app::library
