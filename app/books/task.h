// The shape every book command shares: the invocation moved into a task on
// the runtime, arguments read first (a failure answers the plain argument
// text), then the main-window guard, the command's checks, and its blocking
// work awaited on the blocking pool.
#pragma once

#include <string>
#include <utility>

#include "app/books/args.h"
#include "app/books/frame.h"
#include "app/ipc/command_helpers.h"

namespace tarno::app::books {

// True when every argument read; otherwise the first failure was answered.
template <class... R>
[[nodiscard]] bool args_ok(ipc::Invocation& inv, const R&... results) {
  std::string error;
  bool ok = true;
  ((ok && !results ? (error = results.error(), ok = false) : false), ...);
  if (!ok) ipc::reject_text(inv, std::move(error));
  return ok;
}

// True for the main window; otherwise "main window only" was answered.
[[nodiscard]] inline bool main_window(ipc::Invocation& inv) {
  if (auto ok = ipc::require_main_window(inv); !ok) {
    ipc::reject(inv, ok.error());
    return false;
  }
  return true;
}

// An {invalid_request, message} refusal, answered.
inline void refuse(ipc::Invocation& inv, std::string message) {
  ipc::reject(inv, ipc::invalid_request(std::move(message)));
}

// Awaits `work` (returning IpcResult<T>) on the blocking pool and answers.
template <class F>
void answer_blocking(ipc::Invocation& inv, F work) {
  auto result = ipc::run_blocking(std::move(work));
  if (!result) return ipc::reject(inv, result.error());
  auto& inner = *result;
  if (!inner) return ipc::reject(inv, inner.error());
  if constexpr (std::is_void_v<typename std::decay_t<decltype(inner)>::value_type>) {
    ipc::resolve(inv, nullptr);
  } else {
    ipc::resolve(inv, nlohmann::json(std::move(*inner)));
  }
}

}  // namespace tarno::app::books
