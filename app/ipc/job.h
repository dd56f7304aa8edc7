// What every long job keeps in its feature state so that it can be stopped:
// a cancel flag shared with its worker thread and that thread's handle; and
// the process-wide job wake-up signal that waiting jobs sleep on.
//
// Stopping a job (stop_job): under the state's lock set the flag and take the
// handle out; release the lock; only then wait for the thread, so a job that
// needs the lock to finish can still take it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace tarno::app::ipc {

struct JobControl {
  std::shared_ptr<std::atomic<bool>> cancel;  // shared with the worker; absent when no job ran
  std::thread thread;                         // not joinable when there is none
};

// The lock and condition on which export, conversion and add-on send code
// wait; broadcast when a job is cancelled at exit so a sleeping job wakes.
struct JobWakeSignal {
  std::mutex mutex;
  std::condition_variable wake;
};
[[nodiscard]] inline JobWakeSignal& job_wake_signal() {
  static JobWakeSignal signal;
  return signal;
}

// Stops the job of `state` (a type with `mutex` and `job`): sets its cancel
// flag and takes the thread handle under the lock, calls `while_locked` (if
// any) still under the lock, then joins the thread after releasing it.
template <class State, class F = void (*)()>
void stop_job(
    State& state, F while_locked = [] {}) {
  std::thread thread;
  {
    std::lock_guard lock(state.mutex);
    if (state.job.cancel) state.job.cancel->store(true);
    while_locked();
    thread = std::move(state.job.thread);
  }
  if (thread.joinable() && thread.get_id() != std::this_thread::get_id()) thread.join();
  if (thread.joinable()) thread.detach();  // stopped from its own thread: cannot wait for itself
}

}  // namespace tarno::app::ipc
