#include "app/library/maintenance_archive.h"

#include <cstdio>
#include <mutex>

#include "app/ipc/app.h"
#include "upkeep/archive_save.h"
#include "app/library/maintenance.h"
#include "app/library/state.h"

namespace tarno::app::library {
namespace store = ::tarno::store;
namespace upkeep = ::tarno::upkeep;

std::optional<PendingArchive> maintenance_archive_gather(store::Library& library,
                                                         std::chrono::steady_clock::time_point now) {
  if (!library.writable() || !archive_due(library.archive_needs_writing, library.archive_snapshot_at, now))
    return std::nullopt;
  auto snapshot = upkeep::metadata_archive_snapshot(library);
  if (!snapshot) return std::nullopt;  // stays dirty; tried again at a later tick
  auto shared = std::make_shared<::tarno::archive::ArchiveSnapshot>(std::move(*snapshot));
  return PendingArchive{library.root, [shared]() -> store::Result<void> {
                          auto written = upkeep::metadata_archive_write(*shared);
                          if (!written) return store::fail(written.error());
                          return {};
                        }};
}

void maintenance_archive_write(ipc::App& app, PendingArchive& pending) {
  auto written = pending.write();
  if (written) return;
  std::fputs(("export: " + store::format_library_error(written.error()) + "\n").c_str(), stderr);
  auto& ls = app.states().get<LibraryState>();
  ls.with_writer([&](LibraryState::Writer& held) {
    // Only the library the snapshot came from lags behind its archive.
    if (held->library && is_same_path(held->library->root, pending.root)) held->library->archive_needs_writing = true;
  });
}

}  // namespace tarno::app::library
