// What every command entry shares: reading named arguments with the shell's
// exact argument-error texts, answering, the window guard, moving a command
// into a task on the runtime (run_async), awaiting blocking work on the
// blocking pool (run_blocking), and the folder chooser (pick_folder).
//
//   void books_thing(Invocation&& inv) {            // an asynchronous entry
//     run_async(std::move(inv), [](Invocation&& inv) {
//       auto id = arg<std::int64_t>(inv, "bookId");
//       if (!id) return reject_text(inv, id.error());
//       if (auto ok = require_main_window(inv); !ok) return reject(inv, ok.error());
//       answer(inv, run_blocking([&] { return do_the_work(*id); }));
//     });
//   }
#pragma once

#include <exception>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <boost/asio/post.hpp>
#include <fmt/format.h>
#include <tl/expected.hpp>

#include "app/ipc/app.h"
#include "app/ipc/invocation.h"
#include "app/ipc/ipc_error.h"
#include "app/ipc/runtime.h"

namespace tarno::app::ipc {

// ---- arguments -------------------------------------------------------------

namespace detail {
[[nodiscard]] std::string arg_error(const Invocation& inv, std::string_view key, std::string_view reason);
// The JSON value under `key`: nullptr when the key is missing (or the body is
// no object); the bytes-payload error text when the body is raw bytes.
[[nodiscard]] tl::expected<const Json*, std::string> arg_value(const Invocation& inv, std::string_view key);
}  // namespace detail

// A required named argument (camelCase key). Errors, as plain text:
// "invalid args `<key>` for command `<name>`: <reason>" with the reason
// "command <name> missing required key <key>", the bytes-payload reason, or
// the JSON reader's text for a value of the wrong type.
template <class T>
[[nodiscard]] tl::expected<T, std::string> arg(const Invocation& inv, std::string_view key) {
  auto value = detail::arg_value(inv, key);
  if (!value) return tl::unexpected(std::move(value.error()));
  if (*value == nullptr)
    return tl::unexpected(
        detail::arg_error(inv, key, fmt::format("command {} missing required key {}", inv.name, key)));
  try {
    return (*value)->template get<T>();
  } catch (const std::exception& e) {
    return tl::unexpected(detail::arg_error(inv, key, e.what()));
  }
}

// An optional named argument: nullopt when the key is missing or null.
template <class T>
[[nodiscard]] tl::expected<std::optional<T>, std::string> arg_optional(const Invocation& inv, std::string_view key) {
  auto value = detail::arg_value(inv, key);
  if (!value) return tl::unexpected(std::move(value.error()));
  if (*value == nullptr || (*value)->is_null()) return std::optional<T>{};
  try {
    return std::optional<T>((*value)->template get<T>());
  } catch (const std::exception& e) {
    return tl::unexpected(detail::arg_error(inv, key, e.what()));
  }
}

// A managed state the command needs; the shell's "state not managed" text
// (plain text, naming the command's argument) when it is not registered yet.
template <class T>
[[nodiscard]] tl::expected<T*, std::string> managed_state(const Invocation& inv, std::string_view argument) {
  T* state = inv.app ? inv.app->states().find<T>() : nullptr;
  if (!state)
    return tl::unexpected(fmt::format("state not managed for argument `{}` of command `{}`", argument, inv.name));
  return state;
}

// ---- answers ---------------------------------------------------------------

inline void resolve(Invocation& inv, Json value) { inv.responder.resolve(std::move(value)); }
// Rejects with the IpcError object.
inline void reject(Invocation& inv, const IpcError& error) { inv.responder.reject(Json(error)); }
// Rejects with a plain text (argument errors and the shell's own failures).
inline void reject_text(Invocation& inv, std::string text) { inv.responder.reject(Json(std::move(text))); }

// Resolves with the value (null for a void result) or rejects with the error.
template <class T>
void answer(Invocation& inv, tl::expected<T, IpcError> result) {
  if (!result) return reject(inv, result.error());
  if constexpr (std::is_void_v<T>) {
    resolve(inv, nullptr);
  } else {
    resolve(inv, Json(std::move(*result)));
  }
}

// ---- window guard ----------------------------------------------------------

// Success when the calling window's label is exactly `label`; otherwise the
// IpcError {invalid_request, `refusal`}.
[[nodiscard]] tl::expected<void, IpcError> window_guard(const Invocation& inv, std::string_view label,
                                                        std::string_view refusal);
[[nodiscard]] tl::expected<void, IpcError> require_main_window(const Invocation& inv);      // "main window only"
[[nodiscard]] tl::expected<void, IpcError> require_settings_window(const Invocation& inv);  // "settings window only"

// ---- runtime ---------------------------------------------------------------

// Moves the invocation into a task on the task pool and returns at once.
// Should `body` escape with an exception before answering, the call is
// answered with an internal IpcError, so every call gets its one answer.
template <class F>
void run_async(Invocation&& inv, F body) {
  boost::asio::post(task_pool(), [inv = std::move(inv), body = std::move(body)]() mutable {
    Responder responder = inv.responder;  // shares the answer slot
    try {
      body(std::move(inv));
    } catch (const std::exception& e) {
      if (!responder.answered())
        responder.reject(Json(internal_error(fmt::format("command task failed: {}", e.what()))));
    } catch (...) {
      if (!responder.answered()) responder.reject(Json(internal_error("command task failed")));
    }
  });
}

// Runs `work` on the blocking pool and waits for it. Its own result passes
// through; an exception escaping it, or the pool dropping it unrun (shut
// down), becomes the IpcError {internal, the runtime's text}.
// REQUIRES: not called while holding a lock that `work` needs.
template <class F, class R = std::invoke_result_t<F&>>
[[nodiscard]] tl::expected<R, IpcError> run_blocking(F work) {
  auto task = std::make_shared<std::packaged_task<R()>>(std::move(work));
  std::future<R> done = task->get_future();
  boost::asio::post(blocking_pool(), [task] { (*task)(); });
  task.reset();  // the pool holds the only reference: dropping it unrun breaks the promise
  try {
    if constexpr (std::is_void_v<R>) {
      done.get();
      return {};
    } else {
      return done.get();
    }
  } catch (const std::future_error&) {
    return tl::unexpected(internal_error("blocking task was cancelled"));
  } catch (const std::exception& e) {
    return tl::unexpected(internal_error(fmt::format("blocking task failed: {}", e.what())));
  } catch (...) {
    return tl::unexpected(internal_error("blocking task failed"));
  }
}

// ---- folder chooser --------------------------------------------------------

// Shows the folder chooser for the calling window (free-standing when that
// window is gone) from a blocking-pool thread and waits for it. Answers the
// chosen folder's local path, nullopt when cancelled, or an IpcError:
// {invalid_request, "URL is not a valid path"} for a location that is not a
// local file URL, {internal, runtime text} when the blocking task failed.
[[nodiscard]] tl::expected<std::optional<std::string>, IpcError> pick_folder(const Invocation& inv);

// The local path named by a chooser's answer: a path as it is, a "file:" URL
// (host empty or "localhost") decoded to its path; nullopt for anything else.
[[nodiscard]] std::optional<std::string> local_path_of_location(std::string_view location);

}  // namespace tarno::app::ipc
