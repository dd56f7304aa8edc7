#include "ipc/runtime.h"

#include <algorithm>
#include <thread>

#include <boost/asio/post.hpp>

namespace tarno::app::ipc {
namespace {

constexpr unsigned kBlockingThreads = 64;

unsigned task_threads() { return std::max(2u, std::thread::hardware_concurrency()); }

}  // namespace

// Function-local statics: made on first use, exactly once, thread-safe.
boost::asio::thread_pool& task_pool() {
  static boost::asio::thread_pool pool(task_threads());
  return pool;
}

boost::asio::thread_pool& blocking_pool() {
  static boost::asio::thread_pool pool(kBlockingThreads);
  return pool;
}

void spawn_task(std::function<void()> task) { boost::asio::post(task_pool(), std::move(task)); }

}  // namespace tarno::app::ipc
