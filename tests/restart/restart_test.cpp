#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/atomic_file.h"
#include "app/ipc/app.h"
#include "platform/headless_shell.h"
#include "app/shell/assembly.h"
#include "app/shell/dispatch.h"
#include "app/updates/flow.h"
#include "app/updates/state.h"
#include "app/updates/test_support.h"

namespace tarno::app {
namespace {

namespace fs = std::filesystem;
using updates::testing::SigningKey;

// The installed program before and after the update: each writes which one
// it is, its process id and its arguments into the file $TB_RESTART_MARK.
constexpr const char* kOldProgram = "#!/bin/sh\necho \"old $$ $#\" > \"$TB_RESTART_MARK\"\n";
constexpr const char* kNewProgram = "#!/bin/sh\necho \"new $$ $#\" > \"$TB_RESTART_MARK\"\n";

struct Installed {
  fs::path root, app_dir, exe, data, cache, mark;
  SigningKey key;

  Installed() {
    std::string pattern = (fs::temp_directory_path() / "tb-restart-XXXXXX").string();
    root = ::mkdtemp(pattern.data());
    app_dir = root / "apps" / "Tarno";
    exe = app_dir / "tarnobooks";
    data = root / "data";
    cache = root / "cache";
    mark = root / "mark";
    fs::create_directories(app_dir);
    EXPECT_TRUE(base::write_file_atomic(exe, kOldProgram).has_value());
    fs::permissions(exe, fs::perms::owner_all);
    EXPECT_TRUE(base::write_file_atomic(app_dir / updates::kInstallMarker, "").has_value());
    std::string pkg =
        updates::testing::make_tar_gz({{"tarnobooks", kNewProgram}, {std::string(updates::kInstallMarker), ""}});
    updates::testing::keep_download(cache, updates::testing::signed_manifest("9.0.0", pkg, key), pkg);
  }
  ~Installed() { fs::remove_all(root); }
};

enum class Ask { restart_command, restart_code };

// The child: the application's states around a window-less shell, with the
// kept update restored as "ready"; then the restart as the event loop would
// see it. Ends only through end_process_after_loop (or _exit on a fault).
[[noreturn]] void run_child(const Installed& in, Ask ask) {
  ::setenv("TB_RESTART_MARK", in.mark.c_str(), 1);
  static platform::HeadlessShell headless;
  headless.set_window("main", {});
  static ipc::App app(headless);
  shell::register_states(app);
  auto& updates_state = app.states().get<updates::UpdatesState>();
  updates_state.config = updates::UpdaterConfig{"https://updates.example.org/tb/{{target}}-{{arch}}.json",
                                                in.key.public_text(), "2.4.0", in.exe, false};
  updates::update_start(app, in.data, in.cache, /*start_thread=*/false);
  if (updates::update_status_get(app).state != updates::UpdateState::ready) ::_exit(3);

  int code = shell::kRestartExitCode;
  if (ask == Ask::restart_command) {
    std::promise<bool> answered;
    ipc::Invocation inv;
    inv.app = &app;
    inv.window = "main";
    inv.name = "update_restart";
    inv.responder = ipc::Responder([&answered](bool ok, ipc::Json) { answered.set_value(ok); });
    shell::handle_command(std::move(inv));
    if (!answered.get_future().get()) ::_exit(4);
    // The installer relaunches through an exit request with the restart code.
    for (int i = 0; i < 1000 && headless.exit_requests().empty(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (headless.exit_requests().empty()) ::_exit(5);
    code = headless.exit_requests().front();
  }
  // The event loop: a held exit keeps running; this one must go through.
  if (shell::on_exit_requested(app, code)) ::_exit(6);
  shell::on_exit(app);
  shell::end_process_after_loop(app, code, in.exe);
}

// Runs the child and answers its wait status (10 s at most).
int child_status(const Installed& in, Ask ask, pid_t& pid) {
  std::fflush(nullptr);
  pid = ::fork();
  if (pid == 0) run_child(in, ask);
  int status = 0;
  for (int i = 0; i < 1000; ++i) {
    if (::waitpid(pid, &status, WNOHANG) == pid) return status;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, &status, 0);
  ADD_FAILURE() << "the child did not end";
  return status;
}

TEST(Restart, TheInstalledProgramStartsInThePlaceOfTheOld) {
  struct Case {
    const char* name;
    Ask ask;
  };
  const Case cases[] = {
      {"restart command: install, then relaunch", Ask::restart_command},
      {"restart code while ready: the exit waits for the install", Ask::restart_code},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Installed in;
    pid_t pid = 0;
    int status = child_status(in, c.ask, pid);
    ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // Same process, new program: exec replaced the old image with the one installed.
    EXPECT_EQ(base::read_file(in.mark).value_or("<missing>"), fmt::format("new {} 0\n", pid));
    EXPECT_EQ(base::read_file(in.exe).value_or(""), kNewProgram);
  }
}

TEST(Restart, AnyOtherStatusEndsTheProcessWithIt) {
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    platform::HeadlessShell headless;
    ipc::App app(headless);
    shell::end_process_after_loop(app, 7, "/bin/true");
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 7);
}

TEST(Restart, AProgramThatCannotStartEndsWithOneLine) {
  int pipefd[2];
  ASSERT_EQ(::pipe(pipefd), 0);
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(pipefd[1], 2);
    platform::HeadlessShell headless;
    ipc::App app(headless);
    shell::end_process_after_loop(app, shell::kRestartExitCode, "/nonexistent/tarnobooks");
  }
  ::close(pipefd[1]);
  std::string err;
  char buf[256];
  for (ssize_t n; (n = ::read(pipefd[0], buf, sizeof buf)) > 0;) err.append(buf, static_cast<std::size_t>(n));
  ::close(pipefd[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(err.rfind("restart: the installed program did not start: /nonexistent/tarnobooks: ", 0), 0u) << err;
}

}  // namespace
}  // namespace tarno::app
