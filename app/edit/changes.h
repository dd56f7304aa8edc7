// What the editing commands share after their library work: announcing the
// changed books (and, after edits that can move files, the background rename
// pass), and the ChangeOutcome answer {"command"?, "count", "cover"?}.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/ipc/app.h"
#include "records/undo.h"

namespace tarno::app::edit {

// Sends "books-changed" for the changes (nothing for an empty list); with
// `renames`, then starts the detached rename pass.
void books_changed_run_renames(ipc::App& app, const std::vector<::tarno::records::ChangedBook>& changed, bool renames);

// The rename pass: under the library lock, works the due rename jobs unless
// an exclusive job holds the gate or the library is read-only, then
// refreshes the kept status. Its failures are dropped. Nothing waits for it;
// LibraryState::follow_ups counts it while it runs.
void background_rename_pass(ipc::App& app);

// The pass's body, run in place. REQUIRES: the caller holds no library lock.
void rename_jobs_run(ipc::App& app);

[[nodiscard]] nlohmann::json change_outcome_json(const std::optional<std::uint64_t>& command, std::size_t count,
                                                 const std::optional<std::string>& cover = std::nullopt);

}  // namespace tarno::app::edit
