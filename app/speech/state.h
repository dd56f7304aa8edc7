// The speech features' managed states: read-aloud (SpeechState: who owns the
// reader player, the engine host and the reader player, made on first use)
// and the voice-model downloads (VoiceState).
//
// Lock order: reader_lock first; under it the owner lock and a slot lock are
// each taken briefly and never together; a playback's own lock innermost.
// No lock of SpeechState is held while an event is sent.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/speech/engine.h"
#include "app/speech/playback.h"
#include "platform/audio_output.h"
#include "platform/system_voices.h"

namespace tarno::app::speech {

// The label of the reader window that owns read-aloud; shared with the
// reader player's event forwarder, so events follow the owner of the moment.
struct SpeechOwner {
  std::mutex mutex;
  std::optional<std::string> label;
};

// The reader player: its playback and the threads that did start. When the
// last reference goes, the playback is closed and the threads detached.
class SpeechPlayer {
 public:
  SpeechPlayer(std::shared_ptr<SpeechPlayback> playback, std::vector<std::thread> threads)
      : playback_(std::move(playback)), threads_(std::move(threads)) {}
  ~SpeechPlayer() {
    playback_->close();
    for (auto& t : threads_)
      if (t.joinable()) t.detach();
  }
  SpeechPlayer(const SpeechPlayer&) = delete;
  SpeechPlayer& operator=(const SpeechPlayer&) = delete;
  [[nodiscard]] SpeechPlayback& playback() const { return *playback_; }
  [[nodiscard]] int threads_running() const { return static_cast<int>(threads_.size()); }

 private:
  std::shared_ptr<SpeechPlayback> playback_;
  std::vector<std::thread> threads_;
};

struct SpeechState {
  std::mutex reader_lock;  // held for each whole reader read-aloud command
  std::shared_ptr<SpeechOwner> owner = std::make_shared<SpeechOwner>();

  std::mutex engines_mutex;
  std::shared_ptr<EngineHost> engines;

  std::mutex player_mutex;
  std::shared_ptr<SpeechPlayer> reader_player;

  // How the system voices and the sound output are made; tests put fakes here
  // before the first use.
  std::function<base::Result<std::shared_ptr<platform::SystemVoices>>()> make_voices = platform::make_system_voices;
  OutputOpener open_output = platform::audio_output_open;
};

struct VoiceState {
  std::mutex mutex;  // no voice-model download at start
};

}  // namespace tarno::app::speech
