// How the process ends once the event loop has stopped and the orderly
// shut-down (on_exit) has run: with the loop's status, or, for a restart,
// by replacing itself with the installed program.
//
//   loop ends ─► on_exit ─► status != restart ─► exit(status)
//                        └► status == restart ─► installation ended? (wait) ─► library closed ─► exec

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <system_error>

#include "app/ipc/app.h"
#include "store/library.h"
#include "app/library/state.h"
#include "app/shell/assembly.h"
#include "app/updates/updates.h"

namespace tarno::app::shell {
namespace fs = std::filesystem;
namespace {

// The library lock and the database files close here rather than at exec, so
// the new program finds the library free however its files were opened.
void close_library(ipc::App& app) {
  auto* state = app.states().find<library::LibraryState>();
  if (!state) return;
  // Handed out of the state and dropped here, outside every lock.
  std::shared_ptr<::tarno::store::Library> lib = state->writer().take_library();
}

}  // namespace

fs::path running_executable() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : exe;
}

void end_process_after_loop(ipc::App& app, int status, const fs::path& executable) {
  if (status != kRestartExitCode) {
    std::fflush(nullptr);
    std::_Exit(status);
  }
  // A restart asked while an update installs lets the loop end at once; the
  // installed folder must be whole before the program in it starts.
  updates::update_install_settle(app);
  close_library(app);
  std::fflush(nullptr);
  if (!executable.empty()) {
    const std::string path = executable.string();
    char* const argv[] = {const_cast<char*>(path.c_str()), nullptr};
    ::execv(path.c_str(), argv);
  }
  std::fprintf(stderr, "restart: the installed program did not start: %s: %s\n", executable.c_str(),
               executable.empty() ? "unknown program file" : std::strerror(errno));
  std::fflush(nullptr);
  std::_Exit(1);
}

}  // namespace tarno::app::shell
