// Starts the application's shell with its pages, states and commands, and
// once it is ready opens the book file given as the first argument in a
// reader window ("probe: opened reader-<id>" or "probe: failed <message>" on
// standard error). Nothing else of the application's start-up runs.
#include <gio/gio.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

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

bool dispatch_from_page(app::ipc::App& app, gtk::CommandCall&& call) {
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
      auto id = app::reader::reader_open_path(app, book, std::nullopt, true);
      if (id) std::fprintf(stderr, "probe: opened reader-%s\n", id->c_str());
      else std::fprintf(stderr, "probe: failed %s\n", id.error().message.c_str());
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
