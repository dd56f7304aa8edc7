// Carries work from any thread to the GTK main loop. `post` runs a function
// there later; `call` runs it there and waits for its value. Once the loop
// has stopped (`set_running(false)`), waiting calls give their fallback
// instead of waiting forever for a loop that no longer turns.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace tarno::platform::gtk {

// Records the calling thread as the one that runs GTK and its loop.
void mark_main_thread();

// True on the thread recorded by `mark_main_thread`.
[[nodiscard]] bool on_main_thread();

// Runs `task` on the main loop; at once when already on the main thread.
// Queued tasks run only while the loop turns, never on the posting thread.
void post_to_main(std::function<void()> task);

class MainThread {
 public:
  void set_running(bool running) { running_.store(running); }
  [[nodiscard]] bool running() const { return running_.load(); }

  // Runs `fn` on the main thread and returns its value; `fallback` when the
  // loop is not running (or stops before the call was taken up).
  template <class T>
  T call(std::function<T()> fn, T fallback) {
    if (on_main_thread()) return fn();
    if (!running()) return fallback;
    auto slot = std::make_shared<Slot<T>>();
    post_to_main([slot, fn = std::move(fn)] {
      {
        std::lock_guard lock(slot->mutex);
        if (slot->abandoned) return;
        slot->started = true;
      }
      T value = fn();
      std::lock_guard lock(slot->mutex);
      slot->value = std::move(value);
      slot->cv.notify_all();
    });
    std::unique_lock lock(slot->mutex);
    while (!slot->value) {
      // Wake up now and then: a loop that stopped will never take the task.
      slot->cv.wait_for(lock, std::chrono::milliseconds(50));
      if (!slot->value && !slot->started && !running()) {
        slot->abandoned = true;
        return fallback;
      }
    }
    return std::move(*slot->value);
  }

 private:
  template <class T>
  struct Slot {
    std::mutex mutex;
    std::condition_variable cv;
    std::optional<T> value;
    bool started = false;
    bool abandoned = false;
  };
  std::atomic<bool> running_{false};
};

}  // namespace tarno::platform::gtk
