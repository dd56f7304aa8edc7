#include "app/ipc/runtime.h"

#include <algorithm>
#include <thread>

#include <boost/asio/post.hpp>
#include <openssl/crypto.h>

namespace tarno::app::ipc {
namespace {

constexpr unsigned kBlockingThreads = 64;

// OpenSSL is set up (configuration included) on the thread that makes the
// first pool, before the pool exists: its exit-time clean-up then runs after
// the pools' threads were joined, and no pool thread carries the state of the
// first set-up (which the sanitizer reports as a leak when a pool thread
// hashed a file first).
bool crypto_set_up() { return OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CONFIG, nullptr) == 1; }

unsigned task_threads() { return std::max(2u, std::thread::hardware_concurrency()); }

}  // namespace

// Function-local statics: made on first use, exactly once, thread-safe.
boost::asio::thread_pool& task_pool() {
  static const bool crypto_ready = crypto_set_up();
  static boost::asio::thread_pool pool(task_threads());
  (void)crypto_ready;
  return pool;
}

boost::asio::thread_pool& blocking_pool() {
  static const bool crypto_ready = crypto_set_up();
  static boost::asio::thread_pool pool(kBlockingThreads);
  (void)crypto_ready;
  return pool;
}

void spawn_task(std::function<void()> task) { boost::asio::post(task_pool(), std::move(task)); }

}  // namespace tarno::app::ipc
