// The folder adoption's status as the windows see it ("library-adopt" and the
// adopt commands' answers): phase, step, folder, keep-in-order choice, counts
// and the error of a failed run.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "app/ipc/ipc_error.h"

namespace tarno::app::library {

enum class AdoptPhase : std::uint8_t { idle, running, done, cancelled, failed };
enum class AdoptStep : std::uint8_t { scan, index, open };

struct AdoptStatus {
  AdoptPhase phase = AdoptPhase::idle;
  std::optional<AdoptStep> step;
  std::optional<std::string> path;
  std::optional<bool> keep_in_order;
  std::uint64_t files_done = 0;
  std::uint64_t files_total = 0;
  std::optional<ipc::IpcError> error;
  bool operator==(const AdoptStatus&) const = default;
};

// Unset members are left out, never written as null.
void to_json(nlohmann::json& out, const AdoptStatus& status);

}  // namespace tarno::app::library
