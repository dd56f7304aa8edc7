// The emitter of AppEvents: writes an event's JSON once and hands the
// envelope {"event": name, "payload": body} to the window "main", then to
// "settings", through platform::Shell::emit_to. Payload objects reach the page
// with their members sorted by name; non-finite numbers become null.
// Never fails towards its caller: failures are "event: " lines on stderr.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "app/events/app_event.h"
#include "platform/shell.h"

namespace tarno::app::events {

// The labels every event goes to, in order. Reader windows get none.
inline constexpr std::string_view kEventTargets[] = {"main", "settings"};

class Emitter {
 public:
  using LogLine = std::function<void(const std::string&)>;

  // `log` receives each diagnostic line (without line end); stderr when empty.
  explicit Emitter(platform::Shell& shell, LogLine log = {});

  // Consumes the event; callable from any thread; keeps no state and no lock.
  void emit(AppEvent event) const;

 private:
  platform::Shell& shell_;
  LogLine log_;
};

// The envelope text of one event, as handed to the web views.
// Errors: "event.serialize" (payload writer or JSON text failed).
[[nodiscard]] base::Result<std::string> event_envelope(const AppEvent& event);

}  // namespace tarno::app::events
