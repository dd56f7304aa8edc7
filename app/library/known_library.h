// What opening a library settles in the settings and the inbox memory: the
// settings and inbox folders that earlier versions kept for all libraries
// together ("legacy" values) belong to one library, their owner, and move
// under its uid when it is opened; any other library gets its own empty
// entries, so the owner's folders never apply to it.
//
//   inbox_flag_for_data_dir ─► (settings lock) known_library_record ─► save ─► inbox_seen_migrate
#pragma once

#include <filesystem>
#include <string>

#include "app/library/inbox_seen.h"
#include "settings/app_settings.h"

namespace tarno::app::ipc {
class App;
}

namespace tarno::app::library {

// Whether the inbox memory still holds the list kept for all libraries
// together (through InboxState when registered, else read from `data_dir`).
[[nodiscard]] bool inbox_flag_for_data_dir(ipc::App& app, const std::filesystem::path& data_dir);

// Records the library at `path` with uid `uid` in `settings` (in memory; the
// caller saves): decides whether it owns the legacy values (the legacy owner
// folder, else the library open before, else the default library folder or
// any folder while the default one holds no library) and moves them under
// `uid` for the owner, or gives a non-owner empty entries. `legacy_seen`:
// inbox_flag_for_data_dir's answer. Answers whether the library is the owner;
// an empty uid changes nothing.
[[nodiscard]] bool known_library_record(settings::AppSettings& settings, const std::filesystem::path& path,
                                        const std::filesystem::path& default_library, const std::string& uid,
                                        bool legacy_seen);

// Moves the inbox memory's legacy list under `uid` for the owner, or gives a
// non-owner an empty list of its own; answers whether the store changed.
bool inbox_seen_assign(SeenStore& store, const std::string& uid, bool owner);

// After the settings were saved: the inbox memory follows known_library_record
// (`owner` is its answer). With InboxState registered, its settle table and
// hash cache are emptied too. A changed store is saved; a failure is written
// as "inbox seen migration: <error>" on stderr.
void inbox_seen_migrate(ipc::App& app, const std::filesystem::path& data_dir, const std::string& uid, bool owner);

}  // namespace tarno::app::library
