// Drives the real GTK/WebKitGTK shell on a virtual display: a page of ours
// calls commands and gets answers and events, while a frame of book content
// inside it tries every way to reach the command handler and must fail.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <glib.h>
#include <gtk/gtk.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/gtk/gtk_shell.h"
#include "platform/gtk/gtk_shell_impl.h"

// GTK, fontconfig and WebKit keep process-lifetime allocations that the leak
// checker would report; this binary checks the shell's behaviour, the pure
// parts are leak-checked in tb_platform_test.
extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }

namespace tarno::platform::gtk {
namespace {

using Json = nlohmann::json;
namespace fs = std::filesystem;

// Starts Xvfb on a display number it picks itself, so that no window shows
// up on a developer's screen and parallel tests never share a display.
// Without Xvfb, a display that is already there is used.
class VirtualDisplay {
 public:
  bool start() {
    if (!launch_xvfb()) return std::getenv("DISPLAY") != nullptr;
    return true;
  }
  ~VirtualDisplay() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }

 private:
  bool launch_xvfb() {
    int fds[2];
    if (pipe(fds) != 0) return false;
    pid_ = fork();
    if (pid_ == 0) {
      // The display goes with the test, even when the test dies.
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      close(fds[0]);
      std::string fd = std::to_string(fds[1]);
      execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
             static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    std::string number;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') number.push_back(c);
    close(fds[0]);
    if (number.empty()) return false;
    setenv("DISPLAY", (":" + number).c_str(), 1);
    return true;
  }

  pid_t pid_ = -1;
};

// GTK keeps its first display for the life of the process: one for all tests.
bool have_display() {
  static VirtualDisplay display;
  static bool ok = display.start();
  return ok;
}

// The top page: listens for "ping", calls a command, an unknown command, then
// reports everything it saw through one more command.
constexpr const char* kTopPage = R"HTML(<!doctype html>
<html><head><title>t</title></head><body>
<iframe id="book" src="tabook://localhost/evil.html"></iframe>
<script>
// Refused by the policy the shell sends with the page (img-src 'self').
new Image().src = "tabook://localhost/csp-probe";
const ipc = window.__TARNO_IPC__;
const pinged = new Promise((resolve) => ipc.listen("ping", resolve));
document.getElementById("book").addEventListener("load", async () => {
  const value = await ipc.invoke("top_call", { n: 1 });
  await ipc.invokeRaw("raw_call", new Uint8Array([0, 255, 10, 65]), { "x-tb-book": "42" });
  let error = null;
  try { await ipc.invoke("no_such_command", {}); } catch (e) { error = e; }
  const ping = await pinged;
  const confirmed = [confirm("first"), confirm("second"), confirm("third")];
  alert("done");
  await ipc.invoke("report", { value, error, ping, label: ipc.label, confirmed });
});
</script></body></html>)HTML";

// Book content of another origin: it tries the message handler directly,
// with and without a guessed secret, and the parent's bridge; then tells the
// test (through a picture request) what it could see.
constexpr const char* kBookPage = R"HTML(<!doctype html>
<html><body><script>
const h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.tarno;
const quiet = (p) => p && p.catch && p.catch(() => {});
if (h) {
  quiet(h.postMessage(JSON.stringify({ name: "evil_no_secret", args: {} })));
  quiet(h.postMessage(JSON.stringify({ secret: "", name: "evil_empty_secret", args: {} })));
  quiet(h.postMessage(JSON.stringify({ secret: "0".repeat(64), name: "evil_guess", args: {} })));
  quiet(h.postMessage("evil_plain"));
}
let parentBlocked = false;
try { quiet(parent.__TARNO_IPC__.invoke("evil_parent", {})); } catch (e) { parentBlocked = true; }
const img = new Image();
img.src = "tabook://localhost/evil-ran?own=" + typeof window.__TARNO_IPC__ + "&handler=" + typeof h +
  "&parentBlocked=" + parentBlocked;
document.body.appendChild(img);
</script></body></html>)HTML";

// Answers the native message boxes the page opens, in order: OK, Cancel,
// closed, then OK for the alert; records their texts.
struct BoxAnswers {
  std::vector<int> responses{GTK_RESPONSE_OK, GTK_RESPONSE_CANCEL, GTK_RESPONSE_DELETE_EVENT, GTK_RESPONSE_OK};
  std::size_t next = 0;
  std::vector<std::string> texts;
};

gboolean answer_message_boxes(gpointer data) {
  auto& answers = *static_cast<BoxAnswers*>(data);
  GList* windows = gtk_window_list_toplevels();
  for (GList* item = windows; item; item = item->next) {
    if (!GTK_IS_MESSAGE_DIALOG(item->data) || !gtk_widget_get_visible(GTK_WIDGET(item->data))) continue;
    if (answers.next >= answers.responses.size()) break;
    gchar* text = nullptr;
    g_object_get(item->data, "text", &text, nullptr);
    answers.texts.emplace_back(text ? text : "");
    g_free(text);
    gtk_dialog_response(GTK_DIALOG(item->data), answers.responses[answers.next++]);
    break;
  }
  g_list_free(windows);
  return G_SOURCE_CONTINUE;
}

struct Recorded {
  std::mutex mutex;
  std::vector<std::string> commands;  // "<window> <name>"
  std::vector<std::string> book_requests;
  Json report;
  std::optional<std::string> raw;
  std::vector<std::pair<std::string, std::string>> headers;
  bool ready = false;
  bool exited = false;
};

TEST(GtkShell, PageTalksToTheBackEndAndFramedBookContentCannot) {
  if (!have_display()) GTEST_SKIP() << "no display and no Xvfb";
  fs::path home = fs::temp_directory_path() / ("tb-gtk-shell-" + std::to_string(getpid()));
  fs::create_directories(home);
  setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
  setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);

  Recorded seen;
  ShellConfig config;
  config.application_id = "app.tarnobooks.ShellTest.p" + std::to_string(getpid());
  config.assets = [](std::string_view path) -> std::optional<std::string> {
    if (path == "index.html") return std::string(kTopPage);
    return std::nullopt;
  };
  config.content_policy = "default-src 'self' 'unsafe-inline' tabook:; img-src 'self'";
  config.book_scheme = [&seen](SchemeRequest request, SchemeRespond respond) {
    {
      std::lock_guard lock(seen.mutex);
      seen.book_requests.push_back(request.uri);
    }
    if (request.uri == "tabook://localhost/evil.html") {
      respond({200, "text/html; charset=utf-8", kBookPage, {}});
    } else {
      respond({});
    }
  };
  GtkShell shell(std::move(config));
  std::vector<std::thread> workers;
  ShellCallbacks callbacks;
  BoxAnswers boxes;
  std::vector<guint> sources;
  callbacks.on_ready = [&] {
    seen.ready = true;
    sources.push_back(g_timeout_add(50, answer_message_boxes, &boxes));
    sources.push_back(g_timeout_add_seconds(
        30,
        [](gpointer data) {
          static_cast<GtkShell*>(data)->request_exit(3);
          return G_SOURCE_REMOVE;
        },
        &shell));
  };
  callbacks.on_command = [&](CommandCall&& call) {
    {
      std::lock_guard lock(seen.mutex);
      seen.commands.push_back(call.window + " " + call.name);
    }
    if (call.name == "top_call") {
      // Answer and emit from another thread, as asynchronous commands do.
      workers.emplace_back([&shell, call = std::move(call)] {
        EXPECT_TRUE(shell.emit_to("main", R"({"event":"ping","payload":{"n":2}})"));
        EXPECT_FALSE(shell.emit_to("settings", R"({"event":"ping","payload":{"n":2}})"));
        EXPECT_FALSE(shell.emit_to("main", R"({"event":"ping"});alert(1);({)"));
        // Window questions travel to the main loop and back.
        EXPECT_EQ(shell.is_minimized("main"), false);
        EXPECT_EQ(shell.is_maximized("main"), false);
        EXPECT_FALSE(shell.is_focused("settings").has_value());
        EXPECT_TRUE(shell.has_window("main"));
        call.answer(true, Json{{"echo", call.args.value("n", 0)}});
      });
      return true;
    }
    if (call.name == "raw_call") {
      std::lock_guard lock(seen.mutex);
      seen.raw = call.raw;
      seen.headers = call.headers;
      call.answer(true, nullptr);
      return true;
    }
    if (call.name == "report") {
      {
        std::lock_guard lock(seen.mutex);
        seen.report = call.args;
      }
      call.answer(true, nullptr);
      shell.request_exit(0);
      return true;
    }
    return call.name.starts_with("evil");  // must never get here
  };
  callbacks.on_exit_requested = [](std::optional<int>) { return false; };
  callbacks.on_exit = [&] { seen.exited = true; };
  shell.set_callbacks(std::move(callbacks));

  char program[] = "tb_platform_gtk_test";
  char* argv[] = {program, nullptr};
  auto status = shell.run(1, argv);
  for (auto& worker : workers) worker.join();
  for (guint source : sources) g_source_remove(source);

  ASSERT_TRUE(status.has_value()) << status.error().message;
  EXPECT_EQ(*status, 0) << "timed out";
  EXPECT_TRUE(seen.ready);
  EXPECT_TRUE(seen.exited);
  EXPECT_EQ(seen.commands,
            (std::vector<std::string>{"main top_call", "main raw_call", "main no_such_command", "main report"}));
  // A raw call's bytes arrive unchanged, with its header.
  EXPECT_EQ(seen.raw, std::string("\x00\xFF\x0A\x41", 4));
  EXPECT_EQ(seen.headers, (std::vector<std::pair<std::string, std::string>>{{"x-tb-book", "42"}}));
  EXPECT_EQ(seen.report, (Json{{"value", {{"echo", 1}}},
                               {"error", "Command no_such_command not found"},
                               {"ping", {{"n", 2}}},
                               {"label", "main"},
                               {"confirmed", {true, false, false}}}));
  // alert and confirm became native message boxes with the page's texts.
  EXPECT_EQ(boxes.texts, (std::vector<std::string>{"first", "second", "third", "done"}));
  // The book frame ran, saw the handler but no bridge, and could not use the parent's.
  EXPECT_NE(std::find(seen.book_requests.begin(), seen.book_requests.end(),
                      "tabook://localhost/evil-ran?own=undefined&handler=object&parentBlocked=true"),
            seen.book_requests.end())
      << ::testing::PrintToString(seen.book_requests);
  // The page's policy came with the page and held.
  EXPECT_EQ(std::find(seen.book_requests.begin(), seen.book_requests.end(), "tabook://localhost/csp-probe"),
            seen.book_requests.end());
  fs::remove_all(home);
}

GtkWidget* visible_window_titled(const char* title) {
  GtkWidget* found = nullptr;
  GList* windows = gtk_window_list_toplevels();
  for (GList* item = windows; item && !found; item = item->next) {
    const char* t = gtk_window_get_title(GTK_WINDOW(item->data));
    if (t && std::string_view(t) == title && gtk_widget_get_visible(GTK_WIDGET(item->data))) {
      found = GTK_WIDGET(item->data);
    }
  }
  g_list_free(windows);
  return found;
}

struct WindowsRun {
  GtkShell* shell = nullptr;
  bool both_shown = false;
  std::vector<std::optional<int>> exit_requests;
  std::vector<bool> settings_open_at_request;
  std::thread opener;
};

// Windows appear once their pages have loaded; closing the main window takes
// the settings window along and asks to quit; a held-back quit keeps the
// application running until the next exit request lets it go.
TEST(GtkShell, WindowsFollowTheirPagesAndTheQuitCanBeHeld) {
  if (!have_display()) GTEST_SKIP() << "no display and no Xvfb";
  ShellConfig config;
  config.application_id = "app.tarnobooks.WindowTest.p" + std::to_string(getpid());
  config.assets = [](std::string_view path) -> std::optional<std::string> {
    if (path == "index.html" || path == "settings.html") return std::string("<!doctype html><p>page</p>");
    return std::nullopt;
  };
  GtkShell shell(std::move(config));
  WindowsRun run;
  run.shell = &shell;
  guint deadline = 0;
  ShellCallbacks callbacks;
  callbacks.on_ready = [&run, &deadline] {
    run.opener = std::thread([&run] { EXPECT_TRUE(run.shell->open_window("settings")); });
    EXPECT_FALSE(run.shell->open_window("reader-ABC"));
    g_timeout_add(
        50,
        [](gpointer data) -> gboolean {
          auto& r = *static_cast<WindowsRun*>(data);
          GtkWidget* main = visible_window_titled("Tarno Books");
          if (!main || !visible_window_titled("Settings")) return G_SOURCE_CONTINUE;
          r.both_shown = true;
          gtk_widget_destroy(main);
          return G_SOURCE_REMOVE;
        },
        &run);
    deadline = g_timeout_add_seconds(
        30,
        [](gpointer data) {
          static_cast<GtkShell*>(data)->request_exit(3);
          return G_SOURCE_REMOVE;
        },
        run.shell);
  };
  callbacks.on_exit_requested = [&run](std::optional<int> code) {
    run.exit_requests.push_back(code);
    run.settings_open_at_request.push_back(run.shell->has_window("settings"));
    if (code) return false;
    run.shell->request_exit(5);  // the held-back quit lets go later
    return true;
  };
  shell.set_callbacks(std::move(callbacks));
  char program[] = "tb_platform_gtk_test";
  char* argv[] = {program, nullptr};
  auto status = shell.run(1, argv);
  if (run.opener.joinable()) run.opener.join();
  if (deadline) g_source_remove(deadline);
  ASSERT_TRUE(status.has_value()) << status.error().message;
  EXPECT_EQ(*status, 5);
  EXPECT_TRUE(run.both_shown);
  EXPECT_EQ(run.exit_requests, (std::vector<std::optional<int>>{std::nullopt, 5}));
  EXPECT_EQ(run.settings_open_at_request, (std::vector<bool>{false, false}));
}

struct CloseRun {
  GtkShell* shell = nullptr;
  std::vector<std::string> asked;  // labels whose close was asked about
  bool hold = true;                // the answer for the main window
  bool open_after_held_close = false;
  std::optional<bool> dark;
};

// The main window's close asks the application first: held back once it
// stays open; let through it goes, and with it the application.
TEST(GtkShell, MainWindowCloseCanBeHeldBack) {
  if (!have_display()) GTEST_SKIP() << "no display and no Xvfb";
  ShellConfig config;
  config.application_id = "app.tarnobooks.CloseTest.p" + std::to_string(getpid());
  config.assets = [](std::string_view path) -> std::optional<std::string> {
    if (path == "index.html") return std::string("<!doctype html><p>page</p>");
    return std::nullopt;
  };
  GtkShell shell(std::move(config));
  CloseRun run;
  run.shell = &shell;
  guint deadline = 0;
  ShellCallbacks callbacks;
  callbacks.on_close_requested = [&run](const std::string& label) {
    run.asked.push_back(label);
    return run.hold;
  };
  callbacks.on_ready = [&run, &deadline] {
    g_timeout_add(
        50,
        [](gpointer data) -> gboolean {
          auto& r = *static_cast<CloseRun*>(data);
          GtkWidget* main = visible_window_titled("Tarno Books");
          if (!main) return G_SOURCE_CONTINUE;
          // One close per turn of the loop: GTK delivers each on a later turn.
          if (r.asked.empty()) {
            r.dark = r.shell->is_dark("main");
            EXPECT_TRUE(r.shell->set_background("main", Rgba{22, 26, 23, 255}));
            gtk_window_close(GTK_WINDOW(main));
            return G_SOURCE_CONTINUE;
          }
          r.open_after_held_close = r.shell->has_window("main");
          r.hold = false;
          gtk_window_close(GTK_WINDOW(main));
          return G_SOURCE_REMOVE;
        },
        &run);
    deadline = g_timeout_add_seconds(
        30,
        [](gpointer data) {
          static_cast<GtkShell*>(data)->request_exit(3);
          return G_SOURCE_REMOVE;
        },
        run.shell);
  };
  shell.set_callbacks(std::move(callbacks));
  char program[] = "tb_platform_gtk_test";
  char* argv[] = {program, nullptr};
  auto status = shell.run(1, argv);
  if (deadline) g_source_remove(deadline);
  ASSERT_TRUE(status.has_value()) << status.error().message;
  EXPECT_EQ(*status, 0) << "the last window went: a plain quit, not the deadline";
  EXPECT_EQ(run.asked, (std::vector<std::string>{"main", "main"}));
  EXPECT_TRUE(run.open_after_held_close);
  EXPECT_TRUE(run.dark.has_value()) << "an open window can tell its appearance";
  EXPECT_FALSE(shell.set_background("main", Rgba{})) << "no window any more";
}

TEST(GtkShell, DroppedLocationsBecomeLocalPaths) {
  const std::vector<std::string> uris = {"file:///home/ann/Books/Dune.epub", "file:///home/ann/My%20Comics",
                                         "https://example.org/book.epub", "file://other-host/share/x.epub",
                                         "not a uri"};
  EXPECT_EQ(local_paths_of_uris(uris), (std::vector<std::string>{"/home/ann/Books/Dune.epub", "/home/ann/My Comics"}));
  EXPECT_TRUE(local_paths_of_uris({}).empty());
}

TEST(GtkShell, FileManagerWantsAnAbsolutePath) {
  GtkShell shell(ShellConfig{});
  for (const char* path : {"", "relative/book.epub", "./book.epub"}) {
    SCOPED_TRACE(path);
    auto shown = shell.show_in_file_manager(path);
    ASSERT_FALSE(shown.has_value());
    EXPECT_EQ(shown.error().code, "platform.file_manager");
  }
}

}  // namespace
}  // namespace tarno::platform::gtk
