// The metadata archive step of the maintenance thread: the snapshot is taken
// on the open library under the library lock, the write runs after the lock
// is released, and a failed write marks the archive dirty again.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>

#include "store/library.h"

namespace tarno::app::ipc {
class App;
}

namespace tarno::app::library {

// A snapshot waiting for its write; owned by the tick that took it.
struct PendingArchive {
  std::filesystem::path root;                           // the library the snapshot came from
  std::function<::tarno::store::Result<void>()> write;  // runs without any lock
};

// Takes the snapshot when the archive is due (dirty, and 180 s since the last
// one); a failed gathering leaves it dirty and answers nothing.
// REQUIRES: the caller holds the library writer's turn; `library` is writable.
[[nodiscard]] std::optional<PendingArchive> maintenance_archive_gather(::tarno::store::Library& library,
                                                                       std::chrono::steady_clock::time_point now);

// Runs the write; on failure logs "export: ..." and, when the same library
// is still open, marks its archive dirty again.
void maintenance_archive_write(ipc::App& app, PendingArchive& pending);

}  // namespace tarno::app::library
