// The voice list of the reader and the settings window: the system's voices
// in its order, and per on-disk neural engine what it reads now and why not.
// This build carries no neural engine, so their members are empty and false.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "app/ipc/ipc_error.h"
#include "app/speech/events.h"
#include "app/speech/state.h"

namespace tarno::app::speech {

struct EngineVoiceStatus {
  std::optional<std::uint64_t> passed;
  std::vector<std::string> reads_now;
  std::vector<std::string> languages;
  bool damaged = false, slow = false, unchecked = false;
};

struct VoiceList {
  std::vector<platform::SystemVoiceInfo> voices;
  EngineVoiceStatus tarno, mirel, kokoro;
  std::optional<SpeechErrorCode> error;
};

[[nodiscard]] std::string_view voice_quality_word(int quality);
// The compact JSON, keys in their fixed order.
[[nodiscard]] std::string voice_list_json(const VoiceList& list);

// Makes the engine host on first use. Errors: internal failures of the
// blocking steps. No engine host: the empty list with error "unavailable".
[[nodiscard]] tl::expected<VoiceList, ipc::IpcError> voice_list_build(SpeechState& state);

}  // namespace tarno::app::speech
