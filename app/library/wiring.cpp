#include "app/library/wiring.h"

#include <cstdio>
#include <filesystem>
#include <mutex>

#include <fmt/format.h>

#include "app/ipc/app.h"
#include "app/ipc/app_state.h"
#include "app/library/import_flow.h"
#include "import/import_runner.h"
#include "app/library/import_status.h"
#include "store/library.h"
#include "app/library/startup.h"
#include "app/library/state.h"
#include "app/updates/gate.h"
#include "app/updates/state.h"

namespace tarno::app::library {
namespace import = ::tarno::import;
namespace fs = std::filesystem;

namespace {

bool is_final(import::ImportJobState state) {
  return state != import::ImportJobState::running && state != import::ImportJobState::paused;
}

}  // namespace

void import_worker_run(ipc::App& app) {
  auto& imports = app.states().get<ImportState>();
  auto& libraries = app.states().get<LibraryState>();
  fs::path root;
  if (auto library = libraries.current()) {
    root = library->root;
  } else {
    return;
  }
  // The job belongs to the library at `root`: every step runs only while that
  // library is still the open, writable one.
  import::LibraryAccess access = [&libraries, root ](const import::LibraryAction& action) {
    return with_open_library_at(libraries, root, action);
};
auto progress = [&app](const import::ImportJobCounts& counts, import::ImportJobState state) {
  import_status_publish(app, import_status_from_counts(state, counts), is_final(state));
};
import::ImportRunOptions options = import::import_default_options();
// Covers found during the intake go into the shared cover cache; catalogue
// downloads leave their sidecar files in its "catalogue" folder.
const fs::path& covers = app.states().get<ipc::AppState>().cover_cache_dir;
if (!covers.empty()) {
  options.cover_root = covers;
  options.sidecar_folder = covers / "catalogue";
}
auto outcome = import::import_job_run(access, imports.control, options, progress);
if (!outcome) std::fprintf(stderr, "import: the run did not start: %s\n", outcome.error().display().c_str());
}  // namespace tarno::app::library

void library_wiring_install(ipc::App& app) {
  app.states().get<ImportState>().worker_body = import_worker_run;
  auto& updates = app.states().get<updates::UpdatesState>();
  updates.backup_before_update = library_backup_before_update;
  updates.job_probes.push_back([](ipc::App& a) -> std::optional<updates::RunningJob> {
    if (!import_job_running(a)) return std::nullopt;
    return updates::RunningJob{"import", std::nullopt};
  });
}

}  // namespace tarno::app::library
