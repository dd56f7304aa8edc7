#include "app/shell/assembly.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>

#include <gtest/gtest.h>

#include "app/addons/state.h"
#include "app/assistant/state.h"
#include "app/books/state.h"
#include "app/calibre/state.h"
#include "app/convert/state.h"
#include "app/devices/state.h"
#include "app/export/state.h"
#include "app/ipc/app_state.h"
#include "app/ipc/recording_shell.h"
#include "app/ipc/version.h"
#include "app/kindle/state.h"
#include "app/library/state.h"
#include "app/opds/state.h"
#include "app/reader/state.h"
#include "app/settings_window/state.h"
#include "app/shell/opened_files.h"
#include "app/speech/state.h"
#include "app/updates/state.h"

namespace tarno::app::shell {
namespace {

namespace fs = std::filesystem;

struct TempDir {
  fs::path path = fs::temp_directory_path() / ("tb-assembly-" + std::to_string(::getpid()));
  TempDir() {
    fs::remove_all(path);
    fs::create_directories(path);
  }
  ~TempDir() { fs::remove_all(path); }
  fs::path file(const std::string& name) const {
    fs::create_directories((path / name).parent_path());
    std::ofstream(path / name) << "x";
    return path / name;
  }
};

struct EnvVar {
  std::string name;
  EnvVar(const char* n, const std::string& value) : name(n) { ::setenv(n, value.c_str(), 1); }
  ~EnvVar() { ::unsetenv(name.c_str()); }
};

TEST(States, AllFeatureStatesArePresentAndEmptyBeforeSetUp) {
  ipc::RecordingShell shell;
  ipc::App app(shell);
  register_states(app);
  auto& s = app.states();
  EXPECT_NE(s.find<speech::SpeechState>(), nullptr);
  EXPECT_NE(s.find<reader::ReaderState>(), nullptr);
  EXPECT_EQ(s.get<library::LibraryState>().language(), "en");
  EXPECT_NE(s.find<library::AdoptState>(), nullptr);
  EXPECT_NE(s.find<library::ImportState>(), nullptr);
  EXPECT_NE(s.find<library::InboxState>(), nullptr);
  EXPECT_NE(s.find<assistant::McpRuntime>(), nullptr);
  EXPECT_NE(s.find<export_::NotesSyncRuntime>(), nullptr);
  EXPECT_NE(s.find<opds::OpdsState>(), nullptr);
  EXPECT_NE(s.find<settings_window::MoveState>(), nullptr);
  EXPECT_NE(s.find<calibre::CalibreState>(), nullptr);
  EXPECT_NE(s.find<convert::ConvertState>(), nullptr);
  EXPECT_NE(s.find<export_::ExportJobState>(), nullptr);
  const auto& gate = *s.get<library::ExclusiveJobGate>().gate;
  EXPECT_EQ(gate.kind, 255);
  EXPECT_EQ(gate.count, 0u);
  EXPECT_FALSE(gate.closing || gate.stopping);
  EXPECT_FALSE(s.get<books::EmbedMetaState>().job.thread.joinable());
  EXPECT_NE(s.find<convert::ComicOptimizeJobState>(), nullptr);
  EXPECT_NE(s.find<devices::DevicesState>(), nullptr);
  EXPECT_NE(s.find<devices::SendControl>(), nullptr);
  EXPECT_NE(s.find<addons::AddonsState>(), nullptr);
  EXPECT_NE(s.find<addons::SyncState>(), nullptr);
  EXPECT_NE(s.find<addons::CatalogueState>(), nullptr);
  EXPECT_NE(s.find<addons::InfoState>(), nullptr);
  EXPECT_NE(s.find<addons::ToolsState>(), nullptr);
  EXPECT_NE(s.find<kindle::KindleJobState>(), nullptr);
  EXPECT_NE(s.find<speech::VoiceState>(), nullptr);
  const auto& updates = s.get<updates::UpdatesState>();
  EXPECT_FALSE(updates.exit_allowed || updates.exit_after_install);
  EXPECT_EQ(s.find<ipc::AppState>(), nullptr) << "registered by the set-up, not here";
}

TEST(StatesDeathTest, RegisteringTwiceIsFatal) {
  EXPECT_EXIT(
      {
        ipc::RecordingShell shell;
        ipc::App app(shell);
        register_states(app);
        register_states(app);
      },
      testing::ExitedWithCode(101), "registered twice");
}

TEST(SetUp, RecordsTheDataFoldersOnce) {
  TempDir dir;
  struct Case {
    const char* name;
    fs::path data;
    bool ready;
    std::string around = "";  // written before and after the path in the variable
  };
  const Case cases[] = {
      {"folder created", dir.path / "data" / "nested", true},
      {"parent is a file", dir.file("plain") / "data", false},
      {"blanks around the path", dir.path / "blanks", true, " \t"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EnvVar env("TARNOBOOKS_DATA_DIR", c.around + c.data.string() + c.around);
    ipc::RecordingShell shell;
    ipc::App app(shell);
    testing::internal::CaptureStderr();
    run_setup(app);
    std::string err = testing::internal::GetCapturedStderr();
    const auto& state = app.states().get<ipc::AppState>();
    EXPECT_EQ(state.data_dir, c.data);
    EXPECT_EQ(state.default_library_dir, c.data / "TarnoBooks");
    EXPECT_EQ(state.cache_dir, c.data / "Cache");
    EXPECT_EQ(state.cover_cache_dir, c.data / "Cache");
    EXPECT_TRUE(state.data_dir_overridden);
    EXPECT_EQ(state.data_dir_ready, c.ready);
    EXPECT_EQ(fs::is_directory(c.data), c.ready);
    if (c.ready) {
      EXPECT_EQ(err, "");
    } else {
      EXPECT_EQ(err.rfind("data folder " + c.data.string() + " unavailable: ", 0), 0u) << err;
    }
    EXPECT_EQ(ipc::app_version(), "2.4.0");

    EnvVar other("TARNOBOOKS_DATA_DIR", (dir.path / "second").string());
    run_setup(app);  // a second run keeps the first AppState
    EXPECT_EQ(app.states().get<ipc::AppState>().data_dir, c.data);
  }
}

// A job thread that ends only when its cancel flag is set; the export one
// sleeps on the wake-up signal, as an export waiting for work does.
template <class State>
void start_job(State& state, bool sleeps_on_wake_signal, std::atomic<int>& finished) {
  state.job.cancel = std::make_shared<std::atomic<bool>>(false);
  state.job.thread = std::thread([cancel = state.job.cancel, sleeps_on_wake_signal, &finished] {
    auto& signal = ipc::job_wake_signal();
    std::unique_lock lock(signal.mutex);
    while (!cancel->load()) {
      if (sleeps_on_wake_signal) {
        signal.wake.wait(lock);
      } else {
        lock.unlock();
        std::this_thread::yield();
        lock.lock();
      }
    }
    ++finished;
  });
}

TEST(Exit, StopsJobsAndClosesTheGate) {
  ipc::RecordingShell shell;
  ipc::App app(shell);
  register_states(app);
  std::atomic<int> finished{0};
  auto& s = app.states();
  start_job(s.get<books::EmbedMetaState>(), false, finished);
  start_job(s.get<library::AdoptState>(), false, finished);
  start_job(s.get<settings_window::MoveState>(), false, finished);
  start_job(s.get<export_::ExportJobState>(), true, finished);
  start_job(s.get<convert::ComicOptimizeJobState>(), false, finished);

  on_exit(app);

  EXPECT_EQ(finished.load(), 5) << "every job thread was joined";
  EXPECT_TRUE(s.get<export_::ExportJobState>().job.cancel->load());
  EXPECT_FALSE(s.get<export_::ExportJobState>().job.thread.joinable());
  const auto& gate = *s.get<library::ExclusiveJobGate>().gate;
  EXPECT_TRUE(gate.closing);
  EXPECT_TRUE(gate.stopping);
}

TEST(Exit, SkipsWhatIsNotRegistered) {
  ipc::RecordingShell shell;
  ipc::App app(shell);
  on_exit(app);  // nothing registered: nothing to do, no crash
  EXPECT_FALSE(on_exit_requested(app, std::nullopt));
}

TEST(ExitRequested, GoesAheadWhenNoUpdateWaits) {
  struct Case {
    const char* name;
    bool exit_allowed;
    std::optional<int> code;
  };
  const Case cases[] = {
      {"user quit", false, std::nullopt},
      {"app_quit", false, 0},
      {"restart", false, kRestartExitCode},
      {"installer finished", true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ipc::RecordingShell shell;
    ipc::App app(shell);
    register_states(app);
    app.states().get<updates::UpdatesState>().exit_allowed = c.exit_allowed;
    EXPECT_FALSE(on_exit_requested(app, c.code));
    EXPECT_FALSE(app.states().get<updates::UpdatesState>().exit_after_install);
  }
}

TEST(Reopen, BringsTheMainWindowBackWhenNeeded) {
  struct Case {
    const char* name;
    bool has_visible, main_exists;
    std::optional<bool> minimized;
    int shown;
  };
  const Case cases[] = {
      {"visible and not minimised", true, true, false, 0},
      {"main minimised", true, true, true, 1},
      {"nothing visible", false, true, false, 1},
      {"minimised state unreadable", true, true, std::nullopt, 0},
      {"main closed, others visible", true, false, std::nullopt, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ipc::RecordingShell shell;
    if (!c.main_exists) shell.windows.erase("main");
    shell.window_state.minimized = c.minimized;
    ipc::App app(shell);
    on_reopen(app, c.has_visible);
    EXPECT_EQ(shell.main_shown, c.shown);
  }
}

TEST(OpenedFiles, KeepsOnlyExistingBookFiles) {
  TempDir dir;
  fs::path epub = dir.file("books/Tale.epub");
  fs::path pdf = dir.file("abs/Paper.PDF");
  dir.file("notes.zip");
  fs::create_directories(dir.path / "folder.epub");
  fs::create_symlink(epub, dir.path / "link.epub");
  const std::vector<std::string> args = {
      "/usr/bin/tarnobooks", "books/Tale.epub", pdf.string(), "-psn_0_1",  "--flag.epub",
      "missing.epub",        "folder.epub",     "notes.zip",  "link.epub", "",
  };
  auto kept = opened_files_from_args(args, dir.path);
  EXPECT_EQ(kept, (std::vector<fs::path>{dir.path / "books/Tale.epub", pdf, dir.path / "link.epub"}));

  // The program path is never taken, even when it names a book.
  EXPECT_TRUE(opened_files_from_args({epub.string()}, dir.path).empty());
  EXPECT_EQ(opened_files_kept({epub, dir.path / "missing.pdf", dir.path / "folder.epub"}), std::vector<fs::path>{epub});
}

TEST(OpenedFiles, SecondLaunchShowsTheWindowAndImportsOnItsOwnThread) {
  TempDir dir;
  fs::path epub = dir.file("Tale.epub");
  ipc::RecordingShell shell;
  ipc::App app(shell);
  auto imported = std::make_shared<std::promise<std::vector<fs::path>>>();
  std::atomic<int> calls{0};
  set_opened_files_import([&, imported](ipc::App&, const std::vector<fs::path>& paths) {
    if (calls++ == 0) imported->set_value(paths);
    return std::optional<ipc::IpcError>{};
  });

  on_second_launch(app, {"tarnobooks", "-x", "missing.pdf"}, dir.path.string());
  EXPECT_EQ(shell.main_shown, 1);
  EXPECT_EQ(calls.load(), 0) << "nothing to import: no import thread";

  on_second_launch(app, {"tarnobooks", "Tale.epub"}, dir.path.string());
  EXPECT_EQ(shell.main_shown, 2);
  EXPECT_EQ(imported->get_future().get(), std::vector<fs::path>{epub});

  auto opened = std::make_shared<std::promise<std::vector<fs::path>>>();
  set_opened_files_import([opened](ipc::App&, const std::vector<fs::path>& paths) {
    opened->set_value(paths);
    return std::optional<ipc::IpcError>{};
  });
  on_opened(app, {"https://example.org/a.epub", "file://" + epub.string()});
  EXPECT_EQ(shell.main_shown, 3);
  EXPECT_EQ(opened->get_future().get(), std::vector<fs::path>{epub});
  set_opened_files_import({});
}

}  // namespace
}  // namespace tarno::app::shell
