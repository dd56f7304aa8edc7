#include "app/events/emitter.h"

#include <cmath>
#include <cstdio>
#include <exception>

namespace tarno::app::events {
namespace {

// Numbers that JSON cannot carry become null before the text is written.
void null_non_finite(Json& value) {
  if (value.is_number_float()) {
    if (!std::isfinite(value.get<double>())) value = nullptr;
  } else if (value.is_structured()) {
    for (Json& child : value) null_non_finite(child);
  }
}

void log_to_stderr(const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); }

}  // namespace

base::Result<std::string> event_envelope(const AppEvent& event) {
  auto value = event.to_json();
  if (!value) return tl::unexpected(value.error());
  auto name = value->find("event");
  if (name == value->end() || !name->is_string()) return base::fail("event.serialize", "AppEvent is tagged by `event`");
  Json envelope = Json::object();  // std::map-backed: members sorted by name
  envelope["event"] = std::move(*name);
  auto payload = value->find("payload");
  envelope["payload"] = payload == value->end() ? Json(nullptr) : std::move(*payload);
  null_non_finite(envelope["payload"]);
  try {
    return envelope.dump();
  } catch (const std::exception& e) {  // text that is not UTF-8
    return base::fail("event.serialize", e.what());
  }
}

Emitter::Emitter(platform::Shell& shell, LogLine log)
    : shell_(shell), log_(log ? std::move(log) : LogLine(log_to_stderr)) {}

void Emitter::emit(AppEvent event) const {
  auto text = event_envelope(event);
  if (!text) {
    log_("event: " + text.error().message);
    return;
  }
  // A window that is not open simply does not receive it; that is no error.
  for (std::string_view label : kEventTargets) shell_.emit_to(label, *text);
}

}  // namespace tarno::app::events
