// The speech features' managed states: the read-aloud session (SpeechState)
// and the voice-model downloads (VoiceState). Empty until read-aloud and the
// voice downloads fill them in.
#pragma once

#include <mutex>

namespace tarno::app::speech {

struct SpeechState {
  std::mutex mutex;  // no read-aloud session at start
};

struct VoiceState {
  std::mutex mutex;  // no voice-model download at start
};

}  // namespace tarno::app::speech
