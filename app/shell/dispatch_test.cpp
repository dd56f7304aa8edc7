#include "app/shell/assembly.h"
#include "app/shell/dispatch.h"

#include <unistd.h>

#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "app/ipc/app.h"
#include "app/ipc/app_state.h"
#include "app/ipc/recording_shell.h"
#include "app/ipc/test_support.h"
#include "app/shell/command_table.h"

namespace tarno::app::shell {
namespace {

TEST(Dispatch, LooksNamesUpByExactBytes) {
  struct Case {
    std::string name;
    bool known;
  };
  const Case cases[] = {
      {"app_quit", true},   // 8 bytes, shortest
      {"tidy_ask", false},  // 8 bytes, not built here
      {"get_app_info", true},
      {"window_caption", true},
      {"app_show_data_folder", true},
      {"app_qui", false},    // 7 bytes: last letter missing
      {"App_quit", false},   // case counts
      {"app_quit ", false},  // nothing trimmed
      {" app_quit", false},
      {"app_quitx", false},                           // letters appended
      {"books_", false},                              // a prefix
      {"settings_notes_sync_choose_folde", false},    // 32 bytes
      {"settings_notes_sync_choose_fold", false},     // 31 bytes
      {"settings_notes_sync_choose_folderx", false},  // 34 bytes
      {"reader_selftest_report", false},              // called by the reader page, not a command
      {"", false},
      {std::string("app_quit\0", 9), false},
      {std::string(4096, 'a'), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ipc::RecordingShell shell;
    ipc::App app(shell);
    app.states().add(std::make_shared<ipc::AppState>());
    ipc::TestCall call(&app, "settings", c.name);
    bool known = dispatch_command(std::move(call.inv));
    EXPECT_EQ(known, c.known);
    if (!known) {
      // Left unanswered and untouched for the shell, which answers it.
      EXPECT_EQ(call.inv.name, c.name);
      EXPECT_FALSE(call.inv.responder.answered());
      handle_command(std::move(call.inv));
      ipc::Answer a = call.answer.get();
      EXPECT_FALSE(a.ok);
      EXPECT_EQ(a.value, "Command " + c.name + " not found");
    } else {
      call.answer.get();  // every known command answers
    }
    EXPECT_EQ(call.answers->load(), 1);
  }
}

TEST(Dispatch, EveryCommandAnswersExactlyOnceFromEveryWindow) {
  auto dir = std::filesystem::temp_directory_path() / ("tb-dispatch-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  for (const char* window : {"main", "settings", "reader-0123456789abcdef0123456789abcdef"}) {
    for (const ipc::CommandRow& row : command_rows()) {
      SCOPED_TRACE(std::string(window) + " " + std::string(row.name));
      ipc::RecordingShell shell;
      ipc::App app(shell);
      register_states(app);
      app.states().add(
          std::make_shared<ipc::AppState>(ipc::AppState{dir, dir / "Cache", dir / "TarnoBooks", true, true}));
      ipc::TestCall call(&app, window, std::string(row.name));
      auto caller = std::this_thread::get_id();
      std::thread::id answered_on;
      ipc::Responder inner = call.inv.responder;
      call.inv.responder = ipc::Responder([&, inner](bool ok, ipc::Json v) mutable {
        answered_on = std::this_thread::get_id();
        ok ? inner.resolve(std::move(v)) : inner.reject(std::move(v));
      });
      ASSERT_TRUE(dispatch_command(std::move(call.inv)));
      if (row.kind == ipc::CommandKind::sync) {
        EXPECT_EQ(call.answers->load(), 1) << "a synchronous command answers before dispatch returns";
      }
      call.answer.get();
      EXPECT_EQ(call.answers->load(), 1);
      if (row.kind == ipc::CommandKind::sync) {
        EXPECT_EQ(answered_on, caller);
      } else {
        EXPECT_NE(answered_on, caller);
      }
    }
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tarno::app::shell
