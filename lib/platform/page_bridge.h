// The protocol between a page and the desktop shell. The shell injects
// `bridge_script` into the top frame of its own pages only; that script
// posts each command call as a JSON message carrying the web view's secret,
// which framed content of another origin cannot read. `read_page_call`
// accepts a message only with that secret; answers and events go back as
// the texts built here.
//
//   auto call = read_page_call(message, secret);   // refused: no command runs
//   if (call && is_shell_call(call->name)) ...     // "plugin:..." stays in the shell
#pragma once

#include <string>
#include <string_view>
#include <optional>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace tarno::platform {

// Name of the script message handler the bridge posts to.
inline constexpr std::string_view kBridgeHandler = "tarno";

struct PageCall {
  std::string name;
  nlohmann::json args;  // whatever the page sent; commands check it themselves
  // A raw call's body bytes (sent as Base64) and its request headers.
  std::optional<std::string> raw;
  std::vector<std::pair<std::string, std::string>> headers;
};

// A fresh secret: 32 random bytes as 64 lower-case hex digits.
// Fails with "platform.random" when the system has no randomness to give.
[[nodiscard]] base::Result<std::string> make_bridge_secret();

// The script installed at document start in the top frame of our own pages.
// It defines `window.__TARNO_IPC__` {invoke, invokeRaw, listen, label}.
// REQUIRES: `secret` and `label` hold only ASCII letters, digits and "-".
[[nodiscard]] std::string bridge_script(std::string_view secret, std::string_view label);

// Reads one message posted to the handler. Fails with
//  "platform.bridge_refused"   the secret is missing or wrong (compared in
//                              constant time): the message is not a call;
//  "platform.bridge_malformed" not a JSON object, the name is not a string,
//                              or a raw call's body is not Base64 text or
//                              its headers are not an object of strings.
[[nodiscard]] base::Result<PageCall> read_page_call(std::string_view message, std::string_view secret);

// Names the shell answers itself; they never reach the command handler.
[[nodiscard]] bool is_shell_call(std::string_view name);

// The failure text of a command name nobody knows.
[[nodiscard]] std::string command_not_found_text(std::string_view name);

// The text handed back to the page's pending call: {"ok":…,"value":…}.
[[nodiscard]] std::string answer_text(bool ok, const nlohmann::json& value);

// The script that delivers one event envelope ({"event","payload"}) to the
// page's listeners. Fails with "platform.bad_envelope" when the envelope is
// not a JSON object with a string "event", so no other text reaches a page.
[[nodiscard]] base::Result<std::string> event_script(std::string_view envelope_json);

}  // namespace tarno::platform
