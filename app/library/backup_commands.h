// The database backups of the open library as the backup commands work with
// them: listing (each copy opened read-only, trusted_schema off, to count its
// books), a manual copy now, and the restore of one copy into the live
// database, staged and checked first so that any failure leaves the live
// database untouched.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "app/ipc/ipc_error.h"
#include "backup/backups.h"
#include "app/library/library_status.h"

namespace tarno::app::ipc {
class App;
}

namespace tarno::app::library {

inline constexpr int kRestoreAttempts = 200;
inline constexpr int kRestoreRetryMs = 50;

// {name, kind, createdAt, sizeBytes, bookCount?}
[[nodiscard]] nlohmann::json backup_entry_json(const ::tarno::backup::BackupInfo& info);

// Newest first. Errors: {conflict, "no library is open", library_not_open}.
[[nodiscard]] tl::expected<std::vector<::tarno::backup::BackupInfo>, ipc::IpcError> backups_list_run(ipc::App& app);
// A manual copy. Errors: no library; "library.read_only"; the store's write errors.
[[nodiscard]] tl::expected<::tarno::backup::BackupInfo, ipc::IpcError> backup_create_run(ipc::App& app);

// Whether `name` has a backup form: no path, no leading dot, a parsable name.
[[nodiscard]] bool backup_name_acceptable(std::string_view name);

// Restores the named copy; answers the status afterwards. Errors, in order:
// the gate's refusals; no library; "library.read_only" (opened read-only on
// request, newer schema, or without the library lock); "library.backup_not_found"
// (no backup form or no such regular file); "library.foreign";
// "library.corrupt"; "library.newer_version"; staging and migration errors;
// "library.busy" after 200 busy attempts. Sends "library-status" and
// "library-invalidated" on success only.
[[nodiscard]] tl::expected<LibraryStatus, ipc::IpcError> backup_restore_run(ipc::App& app, const std::string& name);

}  // namespace tarno::app::library
