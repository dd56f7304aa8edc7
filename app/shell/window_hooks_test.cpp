#include "app/shell/window_hooks.h"

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/ipc/recording_shell.h"
#include "app/library/test_support.h"

namespace tarno::app::shell {
namespace {

using Json = nlohmann::json;

TEST(DroppedFiles, PicturesAreToldByTheirExtension) {
  struct Case {
    const char* name;
    std::string path;
    bool picture;
  };
  const Case cases[] = {
      {"upper-case jpg", "/drop/cover.JPG", true},
      {"webp", "/drop/back.webp", true},
      {"every listed kind", "/a.avif", true},
      {"tiff", "/scans/page.TiFf", true},
      {"book", "/drop/book.epub", false},
      {"folder without extension", "/drop/Comics", false},
      {"longer extension", "/drop/photo.jpeg2", false},
      {"blank after png", "/drop/cover.png ", false},
      {"dot in a folder name only", "/drop/pics.png/readme", false},
      {"hidden file named like an extension", "/drop/.png", false},
      {"name ending in a dot", "/drop/cover.", false},
      {"extension of 16 bytes", "/drop/x.pngpngpngpngpngp", false},
      {"extension not UTF-8", std::string("/drop/x.pn\xff"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_picture_path(c.path), c.picture);
  }
  EXPECT_TRUE(only_pictures({"/d/cover.JPG", "/d/back.webp"}));
  EXPECT_FALSE(only_pictures({"/d/cover.jpg", "/d/book.epub"}));
  EXPECT_FALSE(only_pictures({}));
}

std::vector<std::string> waiting_paths(library::testing::Fixture& f, std::size_t want) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    auto seen =
        f.imports().with_waiting([&](const library::WaitingList& waiting) -> std::optional<std::vector<std::string>> {
          if (waiting.paths.size() >= want || std::chrono::steady_clock::now() > deadline)
            return std::vector<std::string>{waiting.paths.begin(), waiting.paths.end()};
          return std::nullopt;
        });
    if (seen) return *seen;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

TEST(DroppedFiles, OnlyDropsOnTheMainWindowWithABookOrFolderImport) {
  library::testing::Fixture f;  // no library open: the import keeps the paths waiting
  const std::string reader = "reader-" + std::string(32, 'a');
  on_files_dropped(f.app, "main", {"/drop/cover.JPG", "/drop/back.webp"});
  on_files_dropped(f.app, "settings", {"/drop/book.epub"});
  on_files_dropped(f.app, reader, {"/drop/book.epub"});
  on_files_dropped(f.app, "main", {});
  EXPECT_TRUE(waiting_paths(f, 0).empty()) << "none of these starts a thread";

  on_files_dropped(f.app, "main", {"/drop/cover.jpg", "/drop/book.epub"});
  EXPECT_EQ(waiting_paths(f, 2), (std::vector<std::string>{"/drop/cover.jpg", "/drop/book.epub"}))
      << "the picture goes along with the book";
  on_files_dropped(f.app, "main", {"/drop/Comics"});
  EXPECT_EQ(waiting_paths(f, 3).back(), "/drop/Comics");
  // The dropping thread tells the window after it saved the list.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  std::vector<ipc::Json> imports = f.events("library-import");
  while ((imports.empty() || imports.back()["waiting"] != 3) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    imports = f.events("library-import");
  }
  ASSERT_FALSE(imports.empty());
  EXPECT_EQ(imports.back()["waiting"], 3);
}

TEST(CloseGuard, MainWindowStaysOpenWhileASendIsUnfinished) {
  library::testing::Fixture f;
  EXPECT_FALSE(on_close_requested(f.app, "main")) << "nothing is checked before the send service exists";

  std::optional<Json> send;
  int asked = 0;
  set_send_quit_check([&](ipc::App&) {
    ++asked;
    return send;
  });
  EXPECT_FALSE(on_close_requested(f.app, "main"));
  EXPECT_TRUE(f.events("send-quit-asked").empty());

  send = Json{{"id", 7}, {"deviceName", "Kobo Libra"}, {"left", 3}, {"done", 2}};
  EXPECT_TRUE(on_close_requested(f.app, "main"));
  EXPECT_TRUE(on_close_requested(f.app, "main"));
  auto events = f.events("send-quit-asked");
  ASSERT_EQ(events.size(), 2u) << "once per close request";
  EXPECT_EQ(events[0], *send);

  EXPECT_FALSE(on_close_requested(f.app, "settings"));
  EXPECT_FALSE(on_close_requested(f.app, "reader-" + std::string(32, '0')));
  EXPECT_EQ(asked, 3) << "other windows never ask";
  set_send_quit_check({});
}

// Answers the appearance question from a field and records the colours.
class PaintedShell : public ipc::RecordingShell {
 public:
  std::optional<bool> dark;
  std::vector<std::pair<std::string, platform::Rgba>> painted;
  std::optional<bool> is_dark(std::string_view label) override { return has_window(label) ? dark : std::nullopt; }
  std::vector<std::pair<std::string, std::string>> scripts;
  bool evaluate_script(std::string_view label, const std::string& script) override {
    if (!has_window(label)) return false;
    scripts.emplace_back(label, script);
    return true;
  }
  bool set_background(std::string_view label, platform::Rgba colour) override {
    if (!has_window(label)) return false;
    painted.emplace_back(label, colour);
    return true;
  }
};

TEST(MainWindowBackground, FollowsTheAppearanceAndFallsBackToLight) {
  struct Case {
    const char* name;
    std::optional<bool> dark;
    platform::Rgba colour;
  };
  const Case cases[] = {
      {"dark", true, {22, 26, 23, 255}},
      {"light", false, {246, 243, 236, 255}},
      {"question failed", std::nullopt, {246, 243, 236, 255}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PaintedShell shell;
    shell.dark = c.dark;
    ipc::App app(shell, [](const std::string&) {});
    paint_main_window_background(app);
    ASSERT_EQ(shell.painted.size(), 1u);
    EXPECT_EQ(shell.painted[0].first, "main");
    EXPECT_EQ(shell.painted[0].second, c.colour);
  }
  PaintedShell no_main;
  no_main.windows = {"settings"};
  ipc::App app(no_main, [](const std::string&) {});
  paint_main_window_background(app);
  EXPECT_TRUE(no_main.painted.empty());
}

TEST(MainWindowFullScreen, MarksOnlyTheMainPage) {
  PaintedShell shell;
  shell.windows.insert("reader-" + std::string(32, 'b'));
  ipc::App app(shell, [](const std::string&) {});
  on_main_window_event(app, "main", platform::WindowEvent::fullscreen_on);
  on_main_window_event(app, "main", platform::WindowEvent::destroyed);
  on_main_window_event(app, "settings", platform::WindowEvent::fullscreen_on);
  on_main_window_event(app, "reader-" + std::string(32, 'b'), platform::WindowEvent::fullscreen_off);
  on_main_window_event(app, "main", platform::WindowEvent::fullscreen_off);
  ASSERT_EQ(shell.scripts.size(), 2u);
  EXPECT_EQ(shell.scripts[0].first, "main");
  EXPECT_NE(shell.scripts[0].second.find("setAttribute('data-fullscreen'"), std::string::npos);
  EXPECT_NE(shell.scripts[1].second.find("removeAttribute('data-fullscreen')"), std::string::npos);
}

}  // namespace
}  // namespace tarno::app::shell
