// Spreading the reading of a large devices.json over a few threads: a loop
// over indexes where each thread has a slot of its own (for a parser it
// reuses), and the number of threads worth starting.
#pragma once

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace tarno::devices {

// One thread per processor this process may run on, up to 8, never fewer
// than one. More threads than processors only add fresh memory (one parser
// each) and switching.
[[nodiscard]] inline std::size_t reader_threads() {
  std::size_t cpus = std::thread::hardware_concurrency();
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0) cpus = static_cast<std::size_t>(CPU_COUNT(&allowed));
  return std::clamp<std::size_t>(cpus, 1, 8);
}

// Calls `work(i, slot)` for every i below `count`, spread over up to `threads`
// threads (the calling one included); `slot` (below `threads`) names the
// thread. The first exception thrown by `work` (out of memory) stops the rest
// and is thrown again on the calling thread.
template <class F>
void parallel_for_slots(std::size_t count, std::size_t threads, F&& work) {
  std::atomic<std::size_t> next{0};
  std::mutex failed_lock;
  std::exception_ptr failed;
  auto run = [&](std::size_t slot) {
    try {
      for (std::size_t i = next++; i < count; i = next++) work(i, slot);
    } catch (...) {
      next = count;
      std::lock_guard<std::mutex> hold(failed_lock);
      if (!failed) failed = std::current_exception();
    }
  };
  std::vector<std::thread> helpers;
  std::size_t wanted = std::min(threads, count);
  for (std::size_t t = 1; t < wanted; ++t) {
    try {
      helpers.emplace_back(run, t);
    } catch (const std::system_error&) {
      break;  // no thread to be had: the ones started and this one do the rest
    }
  }
  run(0);
  for (std::thread& t : helpers) t.join();
  if (failed) std::rethrow_exception(failed);
}

// The same without the slot.
template <class F>
void parallel_for(std::size_t count, std::size_t threads, F&& work) {
  parallel_for_slots(count, threads, [&](std::size_t i, std::size_t) { work(i); });
}

}  // namespace tarno::devices
