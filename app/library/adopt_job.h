// Adopting a folder of books in place: the start with its checks, the job
// thread (scan and index, the checks again, the library made in the folder,
// the switch to it), cancel, dismiss and the status with its throttled
// "library-adopt" event. The book files are never touched; a run that does
// not end done removes only what it created.
//
//   idle/done/cancelled/failed --adopt_start--> running(scan) --> running(index)
//        --> running(open) --adopt_switch--> done
//   running --cancel flag / check failure / store error--> cancelled / failed
//   done/cancelled/failed --adopt_dismiss--> idle
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include <tl/expected.hpp>

#include "app/ipc/ipc_error.h"
#include "app/library/adopt_status.h"
#include "store/library.h"

namespace tarno::app::ipc {
class App;
}

namespace tarno::app::library {

class AdoptState;

inline constexpr std::chrono::milliseconds kAdoptEventGap{150};

// A copy of the status, taken under the state's lock.
[[nodiscard]] AdoptStatus adopt_status_snapshot(AdoptState& state);

// Starts a run after its checks, in this order: a path that is empty, relative
// or a root {invalid_request, "not a valid folder path", move_overlaps}; the
// gate's refusals; a folder holding a library {conflict, "folder already
// contains a Tarno Books library", library_not_empty}; inside a calibre
// library {conflict, "calibre library folder cannot be adopted in place",
// calibre_inside_library}; overlapping the open library {conflict, "folder
// overlaps the open library", move_overlaps}; shutting down; a folder neither
// chosen in a folder panel nor waiting for set-up {invalid_request, "folder
// must be chosen first"}. Answers the running status.
[[nodiscard]] tl::expected<AdoptStatus, ipc::IpcError> adopt_start(ipc::App& app, const std::filesystem::path& folder,
                                                                   bool keep_in_order,
                                                                   const ::tarno::store::LibraryNames& names);
// Sets the running job's cancel flag; answers the status unchanged. No event.
[[nodiscard]] AdoptStatus adopt_cancel(AdoptState& state);
// Without a running job: clears the chosen folder, resets the status to idle
// and sends it. Answers the status afterwards.
[[nodiscard]] AdoptStatus adopt_dismiss(ipc::App& app);
// The folder picked in a folder panel for adoption.
void adopt_chosen_folder_set(AdoptState& state, const std::filesystem::path& folder);
// Called by the open procedure: when no job runs, forgets the chosen folder
// and resets a finished status about another folder.
void adopt_on_library_open(ipc::App& app, const std::filesystem::path& folder);

// The last-emission throttle: whether a publish at `now` goes out.
[[nodiscard]] bool adopt_emit_due(std::optional<std::chrono::steady_clock::time_point> last, bool step_changed,
                                  std::chrono::steady_clock::time_point now);

}  // namespace tarno::app::library
