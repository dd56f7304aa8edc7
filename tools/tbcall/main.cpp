// tbcall: calls IPC commands without a window, for development and tests.
//
//   tbcall [--data-dir D] [--window LABEL] COMMAND [JSON]
//   tbcall [--data-dir D] [--window LABEL] --script FILE   (one "COMMAND [JSON]" per line)
//
// A script line "@wait EVENT [CONDITION] [SECONDS]" waits until an event of
// that name, sent to the main window since the previous command began (and
// after any event an earlier wait matched), has a payload holding every
// member of the JSON object CONDITION (nested objects compared the same way;
// default {}), for at most SECONDS (default 60). It prints
// {"ok":true,"event":PAYLOAD} or {"ok":false,"error":"timed out waiting for EVENT"}.
//
// Starts the same managed states and set-up as the application, minus the
// windows, then calls each command through the dispatcher and waits for its
// answer. Each answer is one JSON line on stdout ({"ok":true,"value":...} or
// {"ok":false,"error":...}); each event reaching the main window is one JSON
// line on stderr. Exit status: 0 when every answer succeeded, 1 when one
// failed, 2 for wrong usage.

#include <clocale>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/ipc/app.h"
#include "platform/headless_shell.h"
#include "app/shell/assembly.h"
#include "app/shell/dispatch.h"

namespace {

using tarno::app::ipc::Json;

struct Wait {
  std::string event;
  Json condition = Json::object();
  double seconds = 60;
};

struct Call {
  std::string command;
  Json args = Json::object();
  std::optional<Wait> wait;  // an "@wait" line instead of a command
};

struct Options {
  std::optional<std::string> data_dir;
  std::string window = "main";
  std::vector<Call> calls;
};

[[noreturn]] void usage(const std::string& problem) {
  std::fprintf(stderr,
               "tbcall: %s\nusage: tbcall [--data-dir D] [--window LABEL] COMMAND [JSON]\n"
               "       tbcall [--data-dir D] [--window LABEL] --script FILE\n",
               problem.c_str());
  std::exit(2);
}

Json parse_args(const std::string& text, const std::string& where) {
  try {
    return Json::parse(text);
  } catch (const std::exception& e) {
    usage(where + ": the arguments are not JSON: " + e.what());
  }
}

// "@wait EVENT [CONDITION] [SECONDS]".
Call parse_wait_line(const std::string& line, const std::string& where) {
  auto start = line.find_first_not_of(" \t", 5);
  std::string rest = start == std::string::npos ? std::string() : line.substr(start);
  auto end = rest.find_first_of(" \t");
  Wait wait{rest.substr(0, end)};
  if (wait.event.empty()) usage(where + ": @wait needs an event name");
  std::string tail = end == std::string::npos ? "" : rest.substr(end);
  auto first = tail.find_first_not_of(" \t");
  tail = first == std::string::npos ? "" : tail.substr(first);
  if (!tail.empty() && tail.front() == '{') {
    // The condition runs to its matching brace; a number may follow.
    auto last = tail.rfind('}');
    wait.condition = parse_args(tail.substr(0, last + 1), where);
    tail = tail.substr(last + 1);
    first = tail.find_first_not_of(" \t");
    tail = first == std::string::npos ? "" : tail.substr(first);
  }
  if (!wait.condition.is_object()) usage(where + ": the @wait condition must be a JSON object");
  if (!tail.empty()) {
    try {
      wait.seconds = std::stod(tail);
    } catch (const std::exception&) {
      usage(where + ": the @wait time limit is not a number");
    }
  }
  return Call{"@wait", Json::object(), std::move(wait)};
}

// "COMMAND" or "COMMAND JSON" (separated by the first run of blanks).
Call parse_script_line(const std::string& line, const std::string& where) {
  if (line.rfind("@wait", 0) == 0 && (line.size() == 5 || line[5] == ' ' || line[5] == '\t'))
    return parse_wait_line(line, where);
  auto end = line.find_first_of(" \t");
  Call call{line.substr(0, end)};
  if (end != std::string::npos) {
    auto json_start = line.find_first_not_of(" \t", end);
    if (json_start != std::string::npos) call.args = parse_args(line.substr(json_start), where);
  }
  return call;
}

std::vector<Call> read_script(const std::string& path) {
  std::ifstream in(path);
  if (!in) usage("cannot read the script " + path);
  std::vector<Call> calls;
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    if (line.back() == '\r') line.pop_back();
    calls.push_back(parse_script_line(line, path + ":" + std::to_string(number)));
  }
  return calls;
}

Options parse_options(int argc, char** argv) {
  Options o;
  std::vector<std::string> rest;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) usage(a + " needs a value");
      return argv[++i];
    };
    if (a == "--data-dir") {
      o.data_dir = value();
    } else if (a == "--window") {
      o.window = value();
    } else if (a == "--script") {
      auto script = read_script(value());
      o.calls.insert(o.calls.end(), script.begin(), script.end());
    } else if (a.rfind("--", 0) == 0) {
      usage("unknown option " + a);
    } else {
      rest.push_back(a);
    }
  }
  if (rest.size() > 2) usage("too many arguments");
  if (!rest.empty()) o.calls.push_back({rest[0], rest.size() == 2 ? parse_args(rest[1], "argument") : Json::object()});
  if (o.calls.empty()) usage("no command given");
  return o;
}

std::string line_of(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

// Prints the events that reached the main window since the last call.
void print_events(tarno::platform::HeadlessShell& shell, std::size_t& printed) {
  auto emitted = shell.emitted();
  for (; printed < emitted.size(); ++printed)
    if (emitted[printed].label == "main") std::fprintf(stderr, "%s\n", emitted[printed].envelope_json.c_str());
  std::fflush(stderr);
}

// Every member of `condition` is in `value` with an equal value; objects are
// compared member by member the same way.
bool holds(const Json& value, const Json& condition) {
  if (!condition.is_object()) return value == condition;
  if (!value.is_object()) return false;
  for (auto it = condition.begin(); it != condition.end(); ++it) {
    auto found = value.find(it.key());
    if (found == value.end() || !holds(*found, it.value())) return false;
  }
  return true;
}

// Looks through the main window's events from `from` on; answers the payload
// of the first match and moves `from` past it.
std::optional<Json> find_event(tarno::platform::HeadlessShell& shell, const Wait& wait, std::size_t& from) {
  auto emitted = shell.emitted();
  for (; from < emitted.size(); ++from) {
    if (emitted[from].label != "main") continue;
    Json envelope = Json::parse(emitted[from].envelope_json, nullptr, false);
    if (!envelope.is_object() || envelope.value("event", "") != wait.event) continue;
    Json payload = envelope.value("payload", Json());
    if (holds(payload, wait.condition)) {
      ++from;
      return payload;
    }
  }
  return std::nullopt;
}

bool wait_one(tarno::platform::HeadlessShell& shell, const Wait& wait, std::size_t& from) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                         std::chrono::duration<double>(wait.seconds));
  std::optional<Json> found;
  while (!(found = find_event(shell, wait, from))) {
    if (!shell.wait_emitted_beyond(from, deadline)) break;
  }
  Json out = found ? Json{{"ok", true}, {"event", std::move(*found)}}
                   : Json{{"ok", false}, {"error", "timed out waiting for " + wait.event}};
  std::printf("%s\n", line_of(out).c_str());
  std::fflush(stdout);
  return found.has_value();
}

bool call_one(tarno::app::ipc::App& app, const std::string& window, const Call& call) {
  auto answer = std::make_shared<std::promise<std::pair<bool, Json>>>();
  auto done = answer->get_future();
  tarno::app::ipc::Invocation inv;
  inv.app = &app;
  inv.window = window;
  inv.name = call.command;
  inv.body = call.args;
  inv.responder = tarno::app::ipc::Responder([answer](bool ok, Json value) {
    answer->set_value({ok, std::move(value)});
  });
  tarno::app::shell::handle_command(std::move(inv));
  auto [ok, value] = done.get();
  Json out = ok ? Json{{"ok", true}, {"value", std::move(value)}} : Json{{"ok", false}, {"error", std::move(value)}};
  std::printf("%s\n", line_of(out).c_str());
  std::fflush(stdout);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  // The application runs with the locale GTK takes from the environment;
  // the back end called from here meets the same one.
  std::setlocale(LC_ALL, "");
  Options options = parse_options(argc, argv);
  if (options.data_dir) ::setenv("TARNOBOOKS_DATA_DIR", options.data_dir->c_str(), 1);

  tarno::platform::HeadlessShell shell;
  for (const char* label : {"main", "settings"}) shell.set_window(label, {});
  if (options.window != "main" && options.window != "settings") shell.set_window(options.window, {});
  static tarno::app::ipc::App app(shell);  // outlives any task still unwinding at exit
  tarno::app::shell::register_states(app);
  tarno::app::shell::run_setup(app);

  std::size_t printed = 0;
  std::size_t watch_from = 0;  // where the next @wait starts looking
  bool all_ok = true;
  for (const Call& call : options.calls) {
    if (call.wait) {
      all_ok = wait_one(shell, *call.wait, watch_from) && all_ok;
    } else {
      watch_from = std::max(watch_from, shell.emitted().size());
      all_ok = call_one(app, options.window, call) && all_ok;
    }
    print_events(shell, printed);
  }
  tarno::app::shell::on_exit(app);
  print_events(shell, printed);
  std::fflush(nullptr);
  std::_Exit(all_ok ? 0 : 1);
}
