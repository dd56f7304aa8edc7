// The system's voices (espeak-ng): listing them and rendering one text to
// 16-bit mono samples. espeak-ng keeps global state, so every call into it
// is made by one thread of this module ("speech-mac"), which takes requests
// over a channel; callers on any thread wait for their answer.
//
//   auto voices = make_system_voices();              // starts the thread
//   if (!voices) ...                                  // "speech.unavailable"
//   auto audio = (*voices)->render({"Hello.", "en", std::nullopt, 1.0f}, cancel);
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"

namespace tarno::platform {

struct SystemVoiceInfo {
  std::string id;    // the identifier a render request names
  std::string name;  // shown to the user
  std::string lang;  // language tag, e.g. "en-US"
  int quality = 0;   // 0 default, 1 enhanced, 2 premium
};

struct RenderRequest {
  std::string text;
  std::optional<std::string> lang;   // used when no voice is named
  std::optional<std::string> voice;  // a SystemVoiceInfo id
  float speed = 1.0f;                // 0.5 ... 3.0
};

struct Audio {
  std::vector<std::int16_t> samples;  // mono
  int sample_rate = 0;
};

class SystemVoices {
 public:
  virtual ~SystemVoices() = default;
  // The voices in the order the synthesiser lists them.
  [[nodiscard]] virtual base::Result<std::vector<SystemVoiceInfo>> list() = 0;
  // Errors: "speech.no_voice" (no voice for the voice id or language),
  // "speech.cancelled" (cancel was set), "speech.engine" (synthesis failed).
  [[nodiscard]] virtual base::Result<Audio> render(const RenderRequest& request, const std::atomic<bool>& cancel) = 0;
};

// Starts the rendering thread. Errors: "speech.unavailable" when espeak-ng
// cannot be initialised or the thread cannot start.
[[nodiscard]] base::Result<std::shared_ptr<SystemVoices>> make_system_voices();

}  // namespace tarno::platform
