// The asynchronous runtime of the IPC commands: one process-wide pool of
// worker threads for command tasks and one for blocking work (files,
// database, dialogs), each made once on its first use, also when two threads
// need it at the same moment. Built on Boost.Asio thread pools.
#pragma once

#include <functional>

#include <boost/asio/thread_pool.hpp>

namespace tarno::app::ipc {

// The pool that runs command tasks.
[[nodiscard]] boost::asio::thread_pool& task_pool();
// The pool for blocking work; sized for work that waits (a folder chooser
// occupies one thread for as long as it is open).
[[nodiscard]] boost::asio::thread_pool& blocking_pool();

// Starts `task` on the task pool and returns at once; nothing waits for it.
void spawn_task(std::function<void()> task);

}  // namespace tarno::app::ipc
