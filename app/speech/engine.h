// The synthesiser behind read-aloud (EngineHost): the system voices, and the
// place of the on-disk neural voices, which this build does not carry (their
// worker flag ends with status 2), so a neural voice id finds no voice.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <tl/expected.hpp>

#include "platform/system_voices.h"

namespace tarno::app::speech {

// Why playback stopped or a batch was refused; the numbers are the wire's.
enum class PlaybackError : std::uint8_t {
  unavailable = 0,
  no_voice = 1,
  lost = 2,
  timed_out = 3,
  engine = 4,
  threads = 5,  // fewer than two player threads run
  no_output = 6,
  queue_full = 7,
  too_long = 8,
  worker = 9,
  model = 10,
  tarno_stopped = 11,
};

struct SynthRequest {
  std::string text;
  std::optional<std::string> lang;
  std::optional<std::string> voice;
  float speed = 1.0f;
};

// A failed synthesis: cancelled (no error to report) or a playback error.
struct SynthFailure {
  bool cancelled = false;
  PlaybackError kind = PlaybackError::engine;
};

class Synthesizer {
 public:
  virtual ~Synthesizer() = default;
  [[nodiscard]] virtual tl::expected<platform::Audio, SynthFailure> synthesize(const SynthRequest& request,
                                                                               const std::atomic<bool>& cancel) = 0;
};

// True for the ids the page builds for the neural engines ("tarno/…").
[[nodiscard]] bool is_neural_voice_id(std::string_view id);

class EngineHost final : public Synthesizer {
 public:
  explicit EngineHost(std::shared_ptr<platform::SystemVoices> system) : system_(std::move(system)) {}
  [[nodiscard]] platform::SystemVoices* system_voices() const { return system_.get(); }
  [[nodiscard]] tl::expected<platform::Audio, SynthFailure> synthesize(const SynthRequest& request,
                                                                       const std::atomic<bool>& cancel) override;

 private:
  std::shared_ptr<platform::SystemVoices> system_;
};

}  // namespace tarno::app::speech
