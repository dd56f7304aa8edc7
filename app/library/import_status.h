// The one status record of the import ("library-import" payload and answer of
// every import command): its phase, counts, the waiting list figures and the
// reader device an import came from; the rule that turns job counts into a
// status; publishing with its 150 ms throttle per phase.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/ipc/ipc_error.h"

namespace tarno::app::ipc {
class App;
}
namespace tarno::import {
enum class ImportJobState : std::uint8_t;
struct ImportJobCounts;
}  // namespace tarno::import

namespace tarno::app::library {

class ImportState;

enum class ImportPhase : std::uint8_t { idle, running, paused, interrupted, cancelled, finished };
[[nodiscard]] std::string_view import_phase_word(ImportPhase phase);

struct ImportSourceDevice {
  std::string device;
  std::string name;
  std::uint32_t alike_left = 0;
  std::uint32_t store = 0;
  std::uint32_t unread = 0;
  std::vector<std::string> unread_kinds;
  std::uint32_t gone = 0;
  std::optional<std::string> finished_at;
  bool operator==(const ImportSourceDevice&) const = default;
};

struct ImportStatus {
  ImportPhase state = ImportPhase::idle;
  std::uint32_t total = 0;
  std::uint32_t done = 0;
  std::uint32_t imported = 0;
  std::uint32_t duplicates = 0;
  std::uint32_t skipped = 0;
  std::uint32_t failed = 0;
  std::uint32_t warnings = 0;
  std::uint32_t probable_duplicates = 0;
  std::uint32_t picked_up = 0;
  std::optional<std::string> settling;
  std::uint32_t waiting = 0;
  std::uint32_t waiting_dropped = 0;
  std::optional<ipc::IpcError> waiting_error;
  std::optional<ImportSourceDevice> from;
  bool operator==(const ImportStatus&) const = default;
};

void to_json(nlohmann::json& out, const ImportSourceDevice& device);
void to_json(nlohmann::json& out, const ImportStatus& status);

// A count from a wider number, limited to 4294967295.
[[nodiscard]] std::uint32_t clamp_count(std::uint64_t value);

// The status of a job with these counts (phase = state + 1); the import
// state's own members are left at zero / absent for publishing to fill.
[[nodiscard]] ImportStatus import_status_from_counts(::tarno::import::ImportJobState state,
                                                     const ::tarno::import::ImportJobCounts& counts);

// A copy of the current status.
[[nodiscard]] ImportStatus import_status_snapshot(ImportState& state);

// Completes `status` from the import state, stores it as current and, unless
// an unforced report repeats the last emitted phase within 150 ms (monotonic
// clock), emits "library-import" and then "library-status".
void import_status_publish(ipc::App& app, ImportStatus status, bool force);

}  // namespace tarno::app::library
