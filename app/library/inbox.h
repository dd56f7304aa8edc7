// The inbox: book files put into the inbox folders named in the settings are
// handed to the open library's import once two passes agree on their size
// and time, and each content (SHA-256, size) only once per library. Files in
// the inbox are never moved, renamed or deleted.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>

#include "app/library/state.h"

namespace tarno::app::ipc {
class App;
}

namespace tarno::app::library {

inline constexpr std::size_t kInboxWalkLimit = 20'000;
inline constexpr int kInboxMaxDepth = 16;

struct InboxScanResult {
  bool pending = false;     // a file is settling or was unreadable
  std::uint32_t taken = 0;  // files handed to the import by this pass
};

// Locks the main mutex; the first call loads the seen store from `data_dir`.
[[nodiscard]] std::unique_lock<std::mutex> inbox_state_lock(InboxState& state, const std::filesystem::path& data_dir);

// Candidates of one inbox folder: path -> (size, modification time in ns).
void inbox_folder_walk(const std::filesystem::path& folder, int depth,
                       std::map<std::filesystem::path, SettleMark>& out);

// One pass. The periodic pass gives way to a running one; a forced pass
// waits, and takes files whose modification time is at least 2 s old at once.
[[nodiscard]] InboxScanResult inbox_scan(ipc::App& app, bool force);

// Wakes the inbox thread; nothing when InboxState is not registered.
void inbox_wake(ipc::App& app);

// The inbox thread's body: a pass, then a wait of 4 s (files pending) or
// 15 s, cut short by a wake. Never returns.
[[noreturn]] void inbox_loop(ipc::App& app);

}  // namespace tarno::app::library
