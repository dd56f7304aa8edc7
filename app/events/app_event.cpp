#include "app/events/app_event.h"

#include <exception>

namespace tarno::app::events {
namespace {

// Indexed by EventKind; names are lower-case words joined by "-".
constexpr std::array<std::string_view, kEventKindCount> kNames = {
    "library-status",
    "library-invalidated",
    "library-import",
    "books-changed",
    "window-caption",
    "settings-changed",
    "library-move",
    "library-adopt",
    "calibre-migration",
    "conversion",
    "export",
    "embed-metadata",
    "comic-optimize",
    "devices",
    "send",
    "reading",
    "reading-taken",
    "reader-books",
    "send-quit-asked",
    "kindle",
    "sync",
    "sync-link",
    "addons-updates",
    "catalogue-take",
    "info-run",
    "voice-download",
    "update",
    "opds-status-changed",
    "recap-settings-changed",
};

}  // namespace

std::string_view event_name(EventKind kind) { return kNames[static_cast<std::size_t>(kind)]; }

base::Result<Json> AppEvent::to_json() const {
  Json out = Json::object();
  out["event"] = std::string(event_name(kind_));
  if (!write_) return out;
  try {
    out["payload"] = write_();
  } catch (const std::exception& e) {
    return base::fail("event.serialize", e.what());
  }
  return out;
}

}  // namespace tarno::app::events
