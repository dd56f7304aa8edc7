// One IPC command call as it travels from a web view to the command entry
// that answers it, and the responder that carries the answer back.
//
// Contract (kept by every command entry):
//  1. The entry owns the invocation and answers it exactly once, on every path.
//  2. Success is any JSON value (null for commands without a result).
//  3. Failure is an IpcError object, or a plain JSON string for argument
//     errors and the shell's own failures.
#pragma once

#include <atomic>
#include <cassert>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace tarno::app::ipc {

using Json = nlohmann::json;

class App;  // the application handle: managed states, emitter, platform shell

// Answers one call; the shell (or a test) supplies the delivery function.
class Responder {
 public:
  using Deliver = std::function<void(bool ok, Json value)>;

  Responder() = default;
  explicit Responder(Deliver deliver) : state_(std::make_shared<State>()) { state_->deliver = std::move(deliver); }

  void resolve(Json value) { answer(true, std::move(value)); }
  void reject(Json value) { answer(false, std::move(value)); }
  bool answered() const { return state_ && state_->done.load(); }

 private:
  struct State {
    Deliver deliver;
    std::atomic<bool> done{false};
  };
  void answer(bool ok, Json value) {
    if (!state_) return;  // a responder made without delivery answers nowhere
    // A second answer is a programming error; it is dropped in release builds.
    bool was = state_->done.exchange(true);
    assert(!was && "command answered twice");
    if (!was && state_->deliver) state_->deliver(ok, std::move(value));
  }
  std::shared_ptr<State> state_;
};

struct Invocation {
  App* app = nullptr;
  std::string window;  // label of the calling window: "main", "settings", "reader-<32 hex>"
  std::string name;    // command name, compared byte for byte
  std::variant<Json, std::string> body = Json::object();  // JSON arguments, or raw bytes
  std::vector<std::pair<std::string, std::string>> headers;
  Responder responder;
};

enum class CommandKind { async, sync };
using CommandEntry = void (*)(Invocation&&);

// One row of the command table. Feature modules export their rows; the shell
// gathers them into the one table (the dispatcher lives in app/shell).
struct CommandRow {
  std::string_view name;
  CommandKind kind;
  CommandEntry entry;
};

}  // namespace tarno::app::ipc
