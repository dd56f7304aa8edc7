// Connects the library feature to the rest of the application at start-up:
// the import runner as the import worker's body, the pre-update backup and
// the import job's probe for the update restart gate.
#pragma once

namespace tarno::app::ipc {
class App;
}

namespace tarno::app::library {

// REQUIRES: the feature states are registered; called once, before the
// update start-up reads its hooks and before the library is opened.
void library_wiring_install(ipc::App& app);

// The import worker's body: runs the open library's newest import job to its
// end (or until it is paused away, cancelled or the library goes), publishing
// the status after every recorded group.
void import_worker_run(ipc::App& app);

}  // namespace tarno::app::library
