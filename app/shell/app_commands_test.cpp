#include "app/shell/app_commands.h"

#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "app/ipc/app.h"
#include "app/ipc/recording_shell.h"
#include "app/ipc/test_support.h"
#include "app/shell/dispatch.h"

namespace tarno::app::shell {
namespace {

namespace fs = std::filesystem;

constexpr const char* kReader = "reader-0123456789abcdef0123456789abcdef";

struct TempDir {
  fs::path path = fs::temp_directory_path() / ("tb-appcmd-" + std::to_string(::getpid()));
  TempDir() {
    fs::remove_all(path);
    fs::create_directories(path);
  }
  ~TempDir() { fs::remove_all(path); }
};

ipc::Answer call(ipc::App& app, const char* window, const char* name) {
  ipc::TestCall c(&app, window, name);
  handle_command(std::move(c.inv));
  return c.answer.get();
}

TEST(GetAppInfo, DescribesThisBuild) {
  ipc::RecordingShell shell;
  ipc::App app(shell);
  // Before the set-up hook has registered AppState: the shell's own text.
  ipc::Answer early = call(app, "main", "get_app_info");
  EXPECT_FALSE(early.ok);
  EXPECT_EQ(early.value, "state not managed for argument `state` of command `get_app_info`");

  app.states().add(std::make_shared<ipc::AppState>(ipc::AppState{"/d", "/d/Cache", "/d/TarnoBooks", true, true}));
  for (const char* window : {"main", "settings", kReader}) {
    SCOPED_TRACE(window);
    ipc::Answer a = call(app, window, "get_app_info");
    ASSERT_TRUE(a.ok) << a.value.dump();
    EXPECT_EQ(a.value["os"], "linux");
    EXPECT_EQ(a.value["version"], "2.4.0");
    EXPECT_EQ(a.value["dataDirOverridden"], true);
    EXPECT_EQ(a.value["features"], (ipc::Json{{"calibreMigration", true}}));
    ipc::Json formats = a.value["bookFormats"];
    ASSERT_EQ(formats.size(), 28u);
    EXPECT_EQ(formats.dump(),
              R"(["epub","kepub","fb2","fb2.zip","fbz","pdf","mobi","azw","azw3","azw4","kfx","djvu","djv","cbz",)"
              R"("cbr","cb7","txt","rtf","doc","docx","odt","lit","lrf","pdb","prc","chm","htmlz","txtz"])");
  }
}

TEST(GetAppInfo, RefusesWithoutADataFolder) {
  ipc::RecordingShell shell;
  ipc::App app(shell);
  app.states().add(std::make_shared<ipc::AppState>(ipc::AppState{"/d", "/c", "/l", false, false}));
  ipc::Answer a = call(app, "main", "get_app_info");
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.value.dump(),
            R"({"code":"internal","detail":"data_dir_unavailable","message":"data folder could not be created"})");
}

TEST(MainWindowCommands, RefuseOtherWindowsAndDoNothing) {
  TempDir dir;
  for (const char* name : {"app_quit", "app_show_data_folder"}) {
    for (const char* window : {"settings", kReader, "Main"}) {
      SCOPED_TRACE(std::string(name) + " from " + window);
      ipc::RecordingShell shell;
      ipc::App app(shell);
      app.states().add(std::make_shared<ipc::AppState>(ipc::AppState{dir.path, {}, {}, false, true}));
      ipc::Answer a = call(app, window, name);
      EXPECT_FALSE(a.ok);
      EXPECT_EQ(a.value.dump(), R"({"code":"invalid_request","message":"main window only"})");
      EXPECT_TRUE(shell.exit_requests.empty());
      EXPECT_TRUE(shell.shown_in_file_manager.empty());
    }
  }
}

TEST(AppQuit, AsksForExitZero) {
  ipc::RecordingShell shell;
  ipc::App app(shell);
  ipc::Answer a = call(app, "main", "app_quit");
  EXPECT_TRUE(a.ok);
  EXPECT_TRUE(a.value.is_null());
  EXPECT_EQ(shell.locked([&] { return shell.exit_requests; }), std::vector<int>{0});
}

TEST(AppShowDataFolder, ShowsTheCanonicalFolderOrReportsTheSystemError) {
  TempDir dir;
  fs::create_directories(dir.path / "real");
  fs::create_directory_symlink(dir.path / "real", dir.path / "link");
  struct Case {
    const char* name;
    fs::path data_dir;
    base::Result<void> file_manager;
    bool ok;
    std::string shown;         // path handed to the file manager ("" = none)
    const char* message_part;  // part of the error message
  };
  const Case cases[] = {
      {"link resolved", dir.path / "link", {}, true, (dir.path / "real").string(), ""},
      {"folder gone", dir.path / "gone", {}, false, "", "No such file"},
      {"file manager fails", dir.path / "real", base::fail("platform.file_manager", "no file manager"), false,
       (dir.path / "real").string(), "no file manager"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ipc::RecordingShell shell;
    shell.file_manager_answer = c.file_manager;
    ipc::App app(shell);
    app.states().add(std::make_shared<ipc::AppState>(ipc::AppState{c.data_dir, {}, {}, false, true}));
    ipc::Answer a = call(app, "main", "app_show_data_folder");
    EXPECT_EQ(a.ok, c.ok) << a.value.dump();
    if (c.ok) {
      EXPECT_TRUE(a.value.is_null());
    } else {
      EXPECT_EQ(a.value["code"], "internal");
      EXPECT_FALSE(a.value.contains("detail"));
      EXPECT_NE(a.value["message"].get<std::string>().find(c.message_part), std::string::npos) << a.value.dump();
    }
    auto shown = shell.locked([&] { return shell.shown_in_file_manager; });
    EXPECT_EQ(shown.empty() ? std::string() : shown.front(), c.shown);
  }
}

TEST(WindowCaption, AnswersAtOnceFromTheWindowState) {
  struct Case {
    const char* name;
    std::optional<bool> maximized, focused;
    const char* answer;
  };
  const Case cases[] = {
      {"maximised, lost focus", true, false, R"({"active":false,"hover":null,"maximized":true,"pressed":null})"},
      {"plain, focused", false, true, R"({"active":true,"hover":null,"maximized":false,"pressed":null})"},
      {"unreadable state", std::nullopt, std::nullopt,
       R"({"active":true,"hover":null,"maximized":false,"pressed":null})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ipc::RecordingShell shell;
    shell.windows.insert(kReader);
    shell.window_state.maximized = c.maximized;
    shell.window_state.focused = c.focused;
    ipc::App app(shell);
    for (const char* window : {"main", "settings", kReader}) {
      ipc::TestCall tc(&app, window, "window_caption");
      ASSERT_TRUE(dispatch_command(std::move(tc.inv)));
      ASSERT_EQ(tc.answers->load(), 1);
      ipc::Answer a = tc.answer.get();
      EXPECT_TRUE(a.ok);
      EXPECT_EQ(a.value.dump(), c.answer);
    }
  }
  ipc::RecordingShell shell;
  ipc::App app(shell);
  ipc::Answer a = call(app, "no-such-window", "window_caption");
  EXPECT_FALSE(a.ok);
  EXPECT_TRUE(a.value.is_string()) << "the shell's own text, not an IpcError";
}

}  // namespace
}  // namespace tarno::app::shell
