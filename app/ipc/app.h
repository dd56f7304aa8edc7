// The application handle every command, hook and worker thread works with:
// the managed feature states (one object per type, found by type), the
// AppEvent emitter and the platform shell.
//
//   app.states().add(std::make_shared<LibraryState>());   // at start-up, once per type
//   auto& library = app.states().get<LibraryState>();      // strict: missing type is fatal
//   if (auto* gate = app.states().find<ExclusiveJobGate>()) ...  // tolerant
#pragma once

#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string_view>
#include <typeindex>
#include <unordered_map>

#include "app/events/emitter.h"
#include "platform/shell.h"

namespace tarno::app::ipc {

namespace detail {
// Ends the process: a programming or start-up error (status 101 for a type
// registered twice, abort for a lookup of a type never registered).
[[noreturn]] void state_registered_twice(std::string_view type_name);
[[noreturn]] void state_not_registered(std::string_view type_name);
}  // namespace detail

// Type-indexed store of the managed states. Objects are never replaced or
// removed; they live as long as the store. Registration and lookup may come
// from any thread; the objects themselves keep their own locks.
class StateStore {
 public:
  // REQUIRES: no object of type T registered yet (else the process ends with 101).
  template <class T>
  void add(std::shared_ptr<T> state) {
    if (!try_add(std::move(state))) detail::state_registered_twice(typeid(T).name());
  }

  // Registers `state` unless a T is registered already; false (and the new
  // object dropped) in that case.
  template <class T>
  bool try_add(std::shared_ptr<T> state) {
    std::unique_lock lock(mutex_);
    return states_.emplace(std::type_index(typeid(T)), std::shared_ptr<void>(std::move(state))).second;
  }

  // REQUIRES: a T is registered (else a programming error: abort).
  template <class T>
  T& get() const {
    T* found = find<T>();
    if (!found) detail::state_not_registered(typeid(T).name());
    return *found;
  }

  // The T, or nullptr when none is registered.
  template <class T>
  T* find() const {
    std::shared_lock lock(mutex_);
    auto it = states_.find(std::type_index(typeid(T)));
    return it == states_.end() ? nullptr : static_cast<T*>(it->second.get());
  }

 private:
  mutable std::shared_mutex mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
};

class App {
 public:
  // `log` receives the emitter's diagnostic lines; stderr when empty.
  explicit App(platform::Shell& shell, events::Emitter::LogLine log = {})
      : shell_(shell), events_(shell, std::move(log)) {}
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  StateStore& states() { return states_; }
  platform::Shell& shell() { return shell_; }
  events::Emitter& events() { return events_; }

 private:
  platform::Shell& shell_;
  StateStore states_;
  events::Emitter events_;
};

// Emits one event to the main and settings windows; never fails outward.
inline void app_event_emit(App& app, events::AppEvent event) { app.events().emit(std::move(event)); }

}  // namespace tarno::app::ipc
