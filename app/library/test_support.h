// Test fixture of this area: an application with the library states
// registered, a recording shell, a temporary folder, and a library made in it
// on request. Header-only; used by this area's tests.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "app/ipc/app.h"
#include "app/ipc/app_state.h"
#include "app/ipc/recording_shell.h"
#include "app/ipc/test_support.h"
#include "app/library/commands.h"
#include "store/library.h"
#include "app/library/lifecycle_commands.h"
#include "store/library.h"
#include "app/library/state.h"
#include "opening/store_open.h"

namespace tarno::app::library::testing {

namespace fs = std::filesystem;

class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "tb-libapp-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

inline void write_file(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

struct Fixture {
  TempDir dir;
  ipc::RecordingShell shell;
  ipc::App app{shell, [](const std::string&) {}};

  Fixture() {
    app.states().add(std::make_shared<LibraryState>());
    app.states().add(std::make_shared<ImportState>());
    app.states().add(std::make_shared<InboxState>());
    app.states().add(std::make_shared<ExclusiveJobGate>());
    app.states().add(std::make_shared<AdoptState>());
    auto app_state = std::make_shared<ipc::AppState>();
    app_state->data_dir = dir.path() / "data";
    app_state->default_library_dir = dir.path() / "Default";
    app_state->data_dir_ready = true;
    app.states().add(app_state);
  }
  ~Fixture() {
    // Detached workers hold the application: let them end first.
    settle();
    while (imports().worker_running.load()) std::this_thread::yield();
  }

  // Waits for the passes an open starts on threads of their own (upkeep,
  // file check, waiting imports): a test that then touches the library
  // without the state's lock must not run beside them.
  void settle() {
    while (libs().follow_ups.load() != 0) std::this_thread::yield();
  }

  LibraryState& libs() { return app.states().get<LibraryState>(); }
  ImportState& imports() { return app.states().get<ImportState>(); }

  // Makes a library at dir/<name> and installs it as the open library.
  fs::path open_library(const std::string& name = "Lib", ::tarno::store::LibraryOpenOptions::Mode mode =
                                                             ::tarno::store::LibraryOpenOptions::Mode::normal) {
    fs::path root = dir.path() / name;
    auto made = ::tarno::opening::library_create_at(root, {"test", ::tarno::store::LibraryOpenOptions::Mode::normal},
                                                    ::tarno::store::LibraryNames{"Unknown", "Untitled"}, true);
    if (!made) throw std::runtime_error(made.error().display());
    std::shared_ptr<::tarno::store::Library> lib = std::move(*made);
    if (mode == ::tarno::store::LibraryOpenOptions::Mode::read_only)
      lib->read_only = ::tarno::store::ReadOnlyState::requested;
    auto held = libs().writer();
    (void)held.install(std::move(lib), root);
    held.set_phase(PhaseRecord{LibraryPhase::open});
    return root;
  }

  ipc::Answer call(const std::string& window, const std::string& name, ipc::Json body = ipc::Json::object()) {
    ipc::TestCall call(&app, window, name, std::move(body));
    for (const auto& row : library_command_rows())
      if (row.name == name) row.entry(std::move(call.inv));
    for (const auto& row : lifecycle_command_rows())
      if (row.name == name) row.entry(std::move(call.inv));
    return call.answer.get();
  }

  // Payloads of the events named `event` sent to the main window, in order.
  std::vector<ipc::Json> events(std::string_view event) {
    std::vector<ipc::Json> out;
    // Events may still arrive from other threads: read a copy taken under the shell's lock.
    const auto emitted = shell.locked([&] { return shell.emitted; });
    for (const auto& [label, envelope] : emitted) {
      if (label != "main") continue;
      auto j = ipc::Json::parse(envelope);
      if (j["event"] == event) out.push_back(j.value("payload", ipc::Json()));
    }
    return out;
  }

  // Runs SQL on the open library's writer.
  void sql(const std::string& text) {
    auto held = libs().writer();
    auto r = held->library->writer().exec(text);
    if (!r) throw std::runtime_error(r.error().message);
  }
  std::int64_t sql_int(const std::string& text) {
    auto held = libs().writer();
    auto st = held->library->writer().prepare(text);
    if (!st || !st->step().value_or(false)) throw std::runtime_error("query failed: " + text);
    return st->column_int(0);
  }
};

}  // namespace tarno::app::library::testing
