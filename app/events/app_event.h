// AppEvent: the one value through which the back end tells the main and
// settings windows, unasked, that something changed. Each event has a fixed
// name and a payload record; the record is written to JSON only when the
// event is emitted (see emitter.h).
//
//   emit(app, AppEvent::of(EventKind::library_status, status));
//   emit(app, AppEvent::of_optional(EventKind::export_job, std::optional<ExportStatus>{}));  // payload null
//   emit(app, AppEvent::bare(EventKind::addons_updates));                                    // no payload
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace tarno::app::events {

using Json = nlohmann::json;

// The events, in declaration order.
enum class EventKind : std::uint8_t {
  library_status,
  library_invalidated,
  library_import,
  books_changed,
  window_caption,
  settings_changed,
  library_move,
  library_adopt,
  calibre_migration,
  conversion,
  export_job,  // "export" (a keyword-like name in the code)
  embed_metadata,
  comic_optimize,
  devices,
  send,
  reading,
  reading_taken,
  reader_books,
  send_quit_asked,
  kindle,
  sync,
  sync_link,
  addons_updates,
  catalogue_take,
  info_run,
  voice_download,
  update,
  opds_status_changed,
  recap_settings_changed,
};

inline constexpr std::size_t kEventKindCount = 29;

// The event's name as the pages listen for it ("library-status").
[[nodiscard]] std::string_view event_name(EventKind kind);

// One event: its kind and a deferred writer of its payload. Owns the payload
// record (captured by value) until the emission is over.
class AppEvent {
 public:
  // REQUIRES: `to_json(Json&, const T&)` is found for T.
  template <class T>
  [[nodiscard]] static AppEvent of(EventKind kind, T record) {
    return AppEvent(kind, [r = std::move(record)]() { return Json(r); });
  }
  // Payloads that may be missing as a whole: null when there is no record.
  template <class T>
  [[nodiscard]] static AppEvent of_optional(EventKind kind, std::optional<T> record) {
    return AppEvent(kind, [r = std::move(record)]() { return r ? Json(*r) : Json(nullptr); });
  }
  // An event without a payload member ("addons-updates").
  [[nodiscard]] static AppEvent bare(EventKind kind) { return AppEvent(kind, nullptr); }
  // A payload already written as JSON.
  [[nodiscard]] static AppEvent of_json(EventKind kind, Json payload) {
    return AppEvent(kind, [p = std::move(payload)]() { return p; });
  }

  [[nodiscard]] EventKind kind() const { return kind_; }
  [[nodiscard]] bool has_payload() const { return static_cast<bool>(write_); }

  // The JSON form {"event": name, "payload": record} ("payload" left out when
  // the event has none). Errors: "event.serialize" with the writer's text.
  [[nodiscard]] base::Result<Json> to_json() const;

 private:
  AppEvent(EventKind kind, std::function<Json()> write) : kind_(kind), write_(std::move(write)) {}
  EventKind kind_;
  std::function<Json()> write_;
};

}  // namespace tarno::app::events
