// Import status record and its publication.
//
// Invariants:
//  1. Every publication stores the record, so the next command answer sees it
//     whether or not an event followed.
//  2. The import state's parts are read one lock at a time; events are sent
//     after every lock is released.

#include "app/library/import_status.h"

#include <limits>

#include "app/events/app_event.h"
#include "app/ipc/app.h"
#include "import/import_jobs.h"
#include "app/library/library_status.h"
#include "app/library/state.h"

namespace tarno::app::library {
using Json = nlohmann::json;

namespace {
constexpr std::chrono::nanoseconds kEmitGap = std::chrono::milliseconds(150);
}

std::string_view import_phase_word(ImportPhase phase) {
  static constexpr std::string_view kWords[] = {"idle", "running", "paused", "interrupted", "cancelled", "finished"};
  return kWords[static_cast<std::size_t>(phase)];
}

std::uint32_t clamp_count(std::uint64_t value) {
  return value > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                           : static_cast<std::uint32_t>(value);
}

void to_json(Json& out, const ImportSourceDevice& d) {
  out = Json{{"device", d.device}, {"name", d.name},     {"alikeLeft", d.alike_left},
             {"store", d.store},   {"unread", d.unread}, {"unreadKinds", d.unread_kinds},
             {"gone", d.gone}};
  if (d.finished_at) out["finishedAt"] = *d.finished_at;
}

void to_json(Json& out, const ImportStatus& s) {
  out = Json{{"state", import_phase_word(s.state)},
             {"total", s.total},
             {"done", s.done},
             {"imported", s.imported},
             {"duplicates", s.duplicates},
             {"skipped", s.skipped},
             {"failed", s.failed},
             {"warnings", s.warnings},
             {"probableDuplicates", s.probable_duplicates},
             {"pickedUp", s.picked_up},
             {"waiting", s.waiting},
             {"waitingDropped", s.waiting_dropped}};
  if (s.settling) out["settling"] = *s.settling;
  if (s.waiting_error) out["waitingError"] = *s.waiting_error;
  if (s.from) out["from"] = *s.from;
}

ImportStatus import_status_from_counts(::tarno::import::ImportJobState state,
                                       const ::tarno::import::ImportJobCounts& c) {
  ImportStatus s;
  s.state = static_cast<ImportPhase>(static_cast<std::uint8_t>(state) + 1);
  s.total = clamp_count(c.total);
  s.done = clamp_count(c.total >= c.pending ? c.total - c.pending : 0);
  s.imported = clamp_count(c.imported);
  s.duplicates = clamp_count(c.duplicates);
  s.skipped = clamp_count(c.skipped);
  s.failed = clamp_count(c.failed);
  s.warnings = clamp_count(c.with_code);
  s.probable_duplicates = clamp_count(c.with_other_book);
  return s;
}

ImportStatus import_status_snapshot(ImportState& state) { return state.status(); }

void import_status_publish(ipc::App& app, ImportStatus status, bool force) {
  auto& state = app.states().get<ImportState>();
  state.publishing([&] {
    state.with_waiting([&](const WaitingList& waiting) {
      status.waiting = clamp_count(waiting.paths.size());
      status.waiting_dropped = clamp_count(waiting.dropped);
    });
    status.waiting_error = state.waiting_error();
    status.picked_up = state.picked_up.load();
    status.settling = state.settling();
    status.from = state.from();
    if (!state.keep_status(status, force, kEmitGap)) return;
    ipc::app_event_emit(app, events::AppEvent::of(events::EventKind::library_import, std::move(status)));
    library_status_emit(app);
  });
}

}  // namespace tarno::app::library
