#include "platform/gtk/main_thread.h"

#include <atomic>
#include <thread>

#include <glib.h>

namespace tarno::platform::gtk {

namespace {

gboolean run_task(gpointer data) {
  std::unique_ptr<std::function<void()>> task(static_cast<std::function<void()>*>(data));
  (*task)();
  return G_SOURCE_REMOVE;
}

std::atomic<std::thread::id> main_thread_id{};

}  // namespace

void mark_main_thread() { main_thread_id.store(std::this_thread::get_id()); }

bool on_main_thread() { return main_thread_id.load() == std::this_thread::get_id(); }

void post_to_main(std::function<void()> task) {
  if (on_main_thread()) {
    task();
    return;
  }
  // Not g_main_context_invoke: with the context free it would run the task
  // right here, on a thread that must not touch GTK.
  g_idle_add_full(G_PRIORITY_DEFAULT, run_task, new std::function<void()>(std::move(task)), nullptr);
}

}  // namespace tarno::platform::gtk
