#include "platform/page_bridge.h"

#include <array>

#include <fmt/format.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

namespace tarno::platform {

namespace {

using Json = nlohmann::json;

// The page's own scripts load after this one and may replace globals; the
// bridge keeps its own references to what it needs. It runs only in the top
// frame of a page served from our origin, and the object it defines cannot
// be replaced or changed.
constexpr std::string_view kScript = R"JS((() => {
  if (window.top !== window || location.origin !== "@ORIGIN@") return;
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.@HANDLER@;
  if (!handler) return;
  const post = handler.postMessage.bind(handler);
  const stringify = JSON.stringify, parse = JSON.parse;
  const secret = "@SECRET@";
  const listeners = new Map();
  const invoke = (name, args) =>
    post(stringify({ secret, name: String(name), args: args === undefined ? {} : args })).then((text) => {
      const answer = parse(text);
      if (answer.ok) return answer.value;
      throw answer.value;
    });
  // Bytes travel as Base64 text: a message posted to the handler is a string.
  const toBase64 = (bytes) => {
    let text = "";
    for (let i = 0; i < bytes.length; i += 32768) text += String.fromCharCode.apply(null, bytes.subarray(i, i + 32768));
    return btoa(text);
  };
  const invokeRaw = (name, body, headers) =>
    post(stringify({ secret, name: String(name), raw: toBase64(new Uint8Array(body)), headers: headers || {} })).then((text) => {
      const answer = parse(text);
      if (answer.ok) return answer.value;
      throw answer.value;
    });
  const listen = (event, handler) => {
    const key = String(event);
    let set = listeners.get(key);
    if (!set) listeners.set(key, (set = new Set()));
    const entry = (payload) => handler(payload);
    set.add(entry);
    return () => { set.delete(entry); };
  };
  const deliver = (envelope) => {
    const set = listeners.get(envelope.event);
    if (!set) return;
    for (const entry of [...set]) {
      try { entry(envelope.payload === undefined ? null : envelope.payload); } catch (error) { console.error(error); }
    }
  };
  Object.defineProperty(window, "__TARNO_IPC__", {
    value: Object.freeze({ invoke, invokeRaw, listen, label: "@LABEL@", deliver }),
    writable: false, configurable: false, enumerable: false,
  });
})();
)JS";

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

bool is_plain_token(std::string_view text) {
  for (char c : text) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    if (!ok) return false;
  }
  return true;
}

// Strict Base64 (padding required, no white space); none when malformed.
std::optional<std::string> base64_decode(const std::string& text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out(text.size() / 4 * 3, '\0');
  if (text.empty()) return out;
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0) return std::nullopt;
  // EVP_DecodeBlock counts the padding as zero bytes.
  std::size_t size = static_cast<std::size_t>(n);
  if (text.ends_with("=="))
    size -= 2;
  else if (text.ends_with("="))
    size -= 1;
  out.resize(size);
  return out;
}

bool same_secret(std::string_view a, std::string_view b) {
  return !b.empty() && a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

base::Result<std::string> make_bridge_secret() {
  std::array<unsigned char, 32> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    return base::fail("platform.random", "the system gave no random bytes for the page secret");
  }
  std::string hex;
  for (unsigned char b : bytes) hex += fmt::format("{:02x}", b);
  return hex;
}

std::string bridge_script(std::string_view secret, std::string_view label) {
  // Both are pasted into a script literal: only plain tokens may go there.
  std::string script(kScript);
  replace_all(script, "@ORIGIN@", "tarno://localhost");
  replace_all(script, "@HANDLER@", kBridgeHandler);
  replace_all(script, "@SECRET@", is_plain_token(secret) ? secret : "");
  replace_all(script, "@LABEL@", is_plain_token(label) ? label : "");
  return script;
}

base::Result<PageCall> read_page_call(std::string_view message, std::string_view secret) {
  Json parsed = Json::parse(message, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) {
    return base::fail("platform.bridge_malformed", "expected a JSON object from the page");
  }
  auto sent = parsed.find("secret");
  if (sent == parsed.end() || !sent->is_string() || !same_secret(sent->get_ref<const std::string&>(), secret)) {
    return base::fail("platform.bridge_refused", "message without the page's secret");
  }
  auto name = parsed.find("name");
  if (name == parsed.end() || !name->is_string()) {
    return base::fail("platform.bridge_malformed", "expected a string \"name\" in the call");
  }
  PageCall call{name->get<std::string>(), Json::object(), std::nullopt, {}};
  if (auto args = parsed.find("args"); args != parsed.end()) call.args = std::move(*args);
  if (auto raw = parsed.find("raw"); raw != parsed.end()) {
    auto bytes = raw->is_string() ? base64_decode(raw->get_ref<const std::string&>()) : std::nullopt;
    if (!bytes) return base::fail("platform.bridge_malformed", "expected Base64 text in \"raw\"");
    call.raw = std::move(*bytes);
    if (auto headers = parsed.find("headers"); headers != parsed.end()) {
      if (!headers->is_object()) return base::fail("platform.bridge_malformed", "expected an object in \"headers\"");
      for (const auto& [key, value] : headers->items()) {
        if (!value.is_string()) return base::fail("platform.bridge_malformed", "expected string header values");
        call.headers.emplace_back(key, value.get<std::string>());
      }
    }
  }
  return call;
}

bool is_shell_call(std::string_view name) { return name.starts_with("plugin:"); }

std::string command_not_found_text(std::string_view name) { return fmt::format("Command {} not found", name); }

std::string answer_text(bool ok, const Json& value) {
  return Json{{"ok", ok}, {"value", value}}.dump(-1, ' ', false, Json::error_handler_t::replace);
}

base::Result<std::string> event_script(std::string_view envelope_json) {
  Json envelope = Json::parse(envelope_json, nullptr, false);
  if (envelope.is_discarded() || !envelope.is_object() || !envelope.contains("event") ||
      !envelope["event"].is_string()) {
    return base::fail("platform.bad_envelope", "expected a JSON object with a string \"event\"");
  }
  // Re-written from the parsed value: only JSON, escaped as nlohmann writes it,
  // reaches the page as script text.
  return fmt::format("window.__TARNO_IPC__ && window.__TARNO_IPC__.deliver({});",
                     envelope.dump(-1, ' ', true, Json::error_handler_t::replace));
}

}  // namespace tarno::platform
