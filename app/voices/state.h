// What the voice-model operations share per engine kind: whether a download
// or another operation (a check, a removal) is under way, whether an update
// is being settled, and the voice's last problem; plus the measuring lock,
// held while a voice is measured. One per process (voice_records()).
//
// Each slot's mutex guards its fields; the measuring lock is never taken
// while a slot's mutex is held.
#pragma once

#include <array>
#include <mutex>
#include <optional>
#include <string>

#include "app/voices/catalogue.h"

namespace tarno::app::voices {

enum class ProblemKind : std::uint8_t { update, no_room, folder };

struct VoiceProblem {
  ProblemKind kind = ProblemKind::update;
  std::optional<std::string> detail;  // an IpcErrorDetail word
  std::string message;

  bool operator==(const VoiceProblem&) const = default;
};

struct VoiceSlot {
  std::mutex mutex;
  bool downloading = false;
  bool busy = false;      // a check or a removal of this voice
  bool renewing = false;  // an update is being settled
  std::optional<VoiceProblem> problem;
};

struct VoiceRecords {
  std::array<VoiceSlot, kEngineKinds> slots;
  std::mutex measuring;
};

// The process's records, made on first use and kept until exit.
[[nodiscard]] VoiceRecords& voice_records();

}  // namespace tarno::app::voices
