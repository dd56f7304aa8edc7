#include "app/speech/engine.h"

namespace tarno::app::speech {

bool is_neural_voice_id(std::string_view id) {
  return id.starts_with("tarno/") || id.starts_with("mirel/") || id.starts_with("kokoro/");
}

tl::expected<platform::Audio, SynthFailure> EngineHost::synthesize(const SynthRequest& request,
                                                                   const std::atomic<bool>& cancel) {
  if (!system_) return tl::unexpected(SynthFailure{false, PlaybackError::unavailable});
  if (request.voice && is_neural_voice_id(*request.voice))
    return tl::unexpected(SynthFailure{false, PlaybackError::no_voice});
  auto audio = system_->render({request.text, request.lang, request.voice, request.speed}, cancel);
  if (audio) return std::move(*audio);
  const std::string& code = audio.error().code;
  if (code == "speech.cancelled") return tl::unexpected(SynthFailure{true, PlaybackError::engine});
  if (code == "speech.no_voice") return tl::unexpected(SynthFailure{false, PlaybackError::no_voice});
  if (code == "speech.unavailable") return tl::unexpected(SynthFailure{false, PlaybackError::unavailable});
  return tl::unexpected(SynthFailure{false, PlaybackError::engine});
}

}  // namespace tarno::app::speech
