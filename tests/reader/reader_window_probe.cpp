// Starts the application's shell with its pages, states and commands, and
// once it is ready opens the book file given as the first argument in a
// reader window ("probe: opened reader-<id>" or "probe: failed <message>" on
// standard error). Nothing else of the application's start-up runs.
// The page is told it runs in a self-test (the session answer's "selftest"),
// so it reports its timing marks with "reader_selftest_mark", which only the
// probe answers: "probe: mark <name> <ms since the open began> ...".
#include <gio/gio.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "app/ipc/app.h"
#include "app/ipc/app_state.h"
#include "app/reader/open.h"
#include "app/reader/schemes.h"
#include "app/reader/window.h"
#include "app/shell/assembly.h"
#include "app/shell/dispatch.h"
#include "platform/app_pages.h"
#include "platform/gtk/embedded_assets.h"
#include "platform/gtk/gtk_shell.h"

extern "C" GResource* tarno_ui_get_resource(void);

namespace {

using namespace tarno;
namespace gtk = tarno::platform::gtk;

using Clock = std::chrono::steady_clock;
std::atomic<Clock::rep> g_open_started{0};

long long ms_since_open() {
  const Clock::duration since = Clock::now().time_since_epoch() - Clock::duration(g_open_started.load());
  return std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
}

// A page mark: printed with the time since the open began, answered null.
bool answer_mark(gtk::CommandCall& call) {
  std::string line = fmt::format("probe: mark {} {}", call.args.value("name", std::string("?")), ms_since_open());
  for (const char* key : {"pageMs", "durationMs", "taskMs"}) {
    if (call.args.contains(key) && call.args[key].is_number())
      line += fmt::format(" {}={}", key, call.args[key].dump());
  }
  if (call.args.contains("cfi") && call.args["cfi"].is_string()) line += " cfi=" + call.args["cfi"].get<std::string>();
  std::fprintf(stderr, "%s\n", line.c_str());
  call.answer(true, nullptr);
  return true;
}

bool dispatch_from_page(app::ipc::App& app, gtk::CommandCall&& call) {
  if (call.name == "reader_selftest_mark") return answer_mark(call);
  if (call.name == "reader_session") {
    call.answer = [answer = std::move(call.answer)](bool ok, nlohmann::json value) {
      if (ok && value.is_object()) value["selftest"] = true;
      answer(ok, std::move(value));
    };
  }
  app::ipc::Invocation inv;
  inv.app = &app;
  inv.window = std::move(call.window);
  inv.name = std::move(call.name);
  inv.body = std::move(call.args);
  inv.responder = app::ipc::Responder(
      [answer = std::move(call.answer)](bool ok, app::ipc::Json value) { answer(ok, std::move(value)); });
  return app::shell::dispatch_command(std::move(inv));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: reader_window_probe BOOK\n");
    return 2;
  }
  const std::string book = argv[1];
  gtk::ShellConfig config;
  config.assets = gtk::resource_assets(tarno_ui_get_resource());
  config.content_policy = platform::shell_content_policy();
  config.trace = true;
  config.application_id = "app.tarnobooks.ReaderProbe";
  auto book_scheme = std::make_shared<platform::SchemeSlot>();
  auto cover_scheme = std::make_shared<platform::SchemeSlot>();
  config.book_scheme = platform::SchemeSlot::forward(book_scheme);
  config.cover_scheme = platform::SchemeSlot::forward(cover_scheme);
  gtk::GtkShell shell(std::move(config));
  app::ipc::App app(shell);
  app::shell::register_states(app);
  app::reader::reader_schemes_install(app, *book_scheme, *cover_scheme);

  gtk::ShellCallbacks callbacks;
  callbacks.on_ready = [&app, book] {
    auto state = std::make_shared<app::ipc::AppState>();
    const char* data = std::getenv("TARNOBOOKS_DATA_DIR");
    state->data_dir = data ? data : ".";
    state->data_dir_ready = true;
    app.states().add(state);
    // Opening waits for the blocking pool, so never on the UI thread.
    std::thread([&app, book] {
      g_open_started = Clock::now().time_since_epoch().count();
      auto id = app::reader::reader_open_path(app, book, std::nullopt, true);
      if (id)
        std::fprintf(stderr, "probe: opened reader-%s\n", id->c_str());
      else
        std::fprintf(stderr, "probe: failed %s\n", id.error().message.c_str());
    }).detach();
  };
  callbacks.on_command = [&app](gtk::CommandCall&& call) { return dispatch_from_page(app, std::move(call)); };
  callbacks.on_exit_requested = [](std::optional<int>) { return false; };
  callbacks.on_window_event = [&app](const std::string& label, platform::WindowEvent event) {
    app::reader::reader_window_event(app, label, event);
    if (event == platform::WindowEvent::destroyed) std::fprintf(stderr, "probe: destroyed %s\n", label.c_str());
  };
  shell.set_callbacks(std::move(callbacks));
  auto status = shell.run(1, argv);
  if (!status) {
    std::fprintf(stderr, "probe: %s\n", status.error().message.c_str());
    return 1;
  }
  std::fflush(nullptr);
  std::_Exit(*status);
}
