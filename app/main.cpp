// The tarnobooks executable: answers a voice-worker start with status 2,
// otherwise assembles the desktop shell around the application's modules
// and hands the main thread to its event loop for the rest of the process.
//
//   main ─► voice-worker flag? ─► exit 2
//        ─► run: context (8 MiB thread) ─► shell ─► states ─► hooks ─► loop ─► exit status
//                                                                        └► restart: exec the installed program
//
// The process ends without running static destructors (end_process_after_loop):
// command tasks and job threads may still be running, and every state is
// written when it changes, so nothing is left to flush but the standard streams.
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <gio/gio.h>

#include "base/error.h"
#include "app/ipc/app.h"
#include "app/ipc/invocation.h"
#include "platform/app_pages.h"
#include "platform/gtk/embedded_assets.h"
#include "platform/gtk/gtk_shell.h"
#include "platform/scheme.h"
#include "app/reader/schemes.h"
#include "app/reader/window.h"
#include "app/shell/assembly.h"
#include "app/shell/dispatch.h"
#include "app/shell/window_hooks.h"

// Made from ui/dist at build time (cmake/embed_ui.cmake).
extern "C" GResource* tarno_ui_get_resource(void);

namespace {

using namespace tarno;
namespace gtk = tarno::platform::gtk;

constexpr char kVoiceWorkerFlag[] = "--tarno-voice-worker";
constexpr std::size_t kContextStack = 8 * 1024 * 1024;

// Start-up failures before the loop runs end the process: one line, 101.
[[noreturn]] void fatal(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(nullptr);
  std::_Exit(101);
}

// What the shell is built from: its windows' pages, the embedded files and
// the security policy sent with them.
base::Result<gtk::ShellConfig> make_context() {
  GResource* bundle = tarno_ui_get_resource();
  gtk::ShellConfig config;
  config.assets = gtk::resource_assets(bundle);
  for (std::string_view label : {"main", "settings"}) {
    auto page = platform::page_for_label(label);
    if (!page || !config.assets(page->asset)) {
      return base::fail("shell.context",
                        "the embedded user interface has no " + std::string(page ? page->asset : label));
    }
  }
  config.content_policy = platform::shell_content_policy();
  const char* trace = std::getenv("TARNOBOOKS_TRACE_IPC");
  config.trace = trace && std::strcmp(trace, "1") == 0;
  return config;
}

struct ContextJob {
  std::optional<base::Result<gtk::ShellConfig>> result;
};

void* build_context(void* data) {
  auto* job = static_cast<ContextJob*>(data);
  job->result = make_context();
  return nullptr;
}

gtk::ShellConfig context_on_big_stack() {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextStack);
  ContextJob job;
  pthread_t thread;
  int rc = pthread_create(&thread, &attr, build_context, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) fatal(std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc));
  pthread_join(thread, nullptr);
  if (!job.result || !*job.result) {
    fatal("the generated context failed during creation: " +
          (job.result ? job.result->error().message : std::string("no result")));
  }
  return std::move(**job.result);
}

// One page call becomes one invocation for the dispatcher; the shell answers
// unknown names itself.
bool dispatch_from_page(app::ipc::App& app, gtk::CommandCall&& call) {
  app::ipc::Invocation inv;
  inv.app = &app;
  inv.window = std::move(call.window);
  inv.name = std::move(call.name);
  if (call.raw)
    inv.body = std::move(*call.raw);
  else
    inv.body = std::move(call.args);
  inv.headers = std::move(call.headers);
  inv.responder = app::ipc::Responder(
      [answer = std::move(call.answer)](bool ok, app::ipc::Json value) { answer(ok, std::move(value)); });
  return app::shell::dispatch_command(std::move(inv));
}

[[noreturn]] void run(int argc, char** argv) {
  gtk::ShellConfig config = context_on_big_stack();
  // The book and cover schemes are answered by the reader feature, which
  // needs the application's states: the shell is built around slots that
  // are filled once those exist.
  auto book_scheme = std::make_shared<platform::SchemeSlot>();
  auto cover_scheme = std::make_shared<platform::SchemeSlot>();
  config.book_scheme = platform::SchemeSlot::forward(book_scheme);
  config.cover_scheme = platform::SchemeSlot::forward(cover_scheme);
  gtk::GtkShell shell(std::move(config));  // single instance, dialogs, schemes
  app::ipc::App app(shell);
  app::shell::register_states(app);
  app::reader::reader_schemes_install(app, *book_scheme, *cover_scheme);

  gtk::ShellCallbacks callbacks;
  // The first launch's own arguments: the book files named there are imported
  // like those a second launch hands over.
  std::vector<std::string> launch_args(argv, argv + argc);
  std::error_code no_cwd;
  std::filesystem::path launch_cwd = std::filesystem::current_path(no_cwd);
  callbacks.on_ready = [&app, launch_args, launch_cwd] { app::shell::run_setup(app, launch_args, launch_cwd); };
  callbacks.on_command = [&app](gtk::CommandCall&& call) { return dispatch_from_page(app, std::move(call)); };
  callbacks.on_second_launch = [&app](std::vector<std::string> args, std::string cwd) {
    app::shell::on_second_launch(app, args, cwd);
  };
  callbacks.on_exit_requested = [&app](std::optional<int> code) { return app::shell::on_exit_requested(app, code); };
  callbacks.on_exit = [&app] { app::shell::on_exit(app); };
  callbacks.on_opened = [&app](std::vector<std::string> urls) { app::shell::on_opened(app, urls); };
  callbacks.on_reopen = [&app](bool visible) { app::shell::on_reopen(app, visible); };
  callbacks.on_window_event = [&app](const std::string& label, platform::WindowEvent event) {
    app::reader::reader_window_event(app, label, event);
    app::shell::on_main_window_event(app, label, event);
  };
  callbacks.on_files_dropped = [&app](const std::string& label, std::vector<std::string> paths) {
    app::shell::on_files_dropped(app, label, paths);
  };
  callbacks.on_close_requested = [&app](const std::string& label) {
    return app::shell::on_close_requested(app, label);
  };
  shell.set_callbacks(std::move(callbacks));

  const std::filesystem::path executable = app::shell::running_executable();
  auto status = shell.run(argc, argv);
  if (!status) fatal("error while building Tarno Books: " + status.error().message);
  app::shell::end_process_after_loop(app, *status, executable);
}

}  // namespace

int main(int argc, char** argv) {
  // Only the first argument is looked at, byte for byte: a start as a neural
  // voice worker, which this build does not carry.
  if (argc >= 2 && std::strcmp(argv[1], kVoiceWorkerFlag) == 0) return 2;
  run(argc, argv);
}
