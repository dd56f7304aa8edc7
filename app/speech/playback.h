// The shared playback of one player: the queue of sentences waiting to be
// spoken, the speed and voice, the audio synthesised ahead, and the bodies
// of the player's two threads (synthesis and output). Progress leaves as
// PlaybackEvents through the forwarder the owner gives.
//
//   auto p = std::make_shared<SpeechPlayback>(host, forward, open_output);
//   std::thread([p] { p->synth_loop(); }), std::thread([p] { p->output_loop(); });
//   p->enqueue(2, {{7, "Hello.", "en"}}, true, std::nullopt);
//
// Invariants:
//  1. Everything below is guarded by `mutex_`; no event is forwarded and no
//     synthesis or sound write runs while it is held.
//  2. `waiting_chars_` is the sum of the characters of the queued sentences.
//  3. A synthesis or a sound write started under an older generation never
//     changes the queue: the generations move on stop, replace, skip and
//     settings changes.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "app/speech/engine.h"
#include "base/error.h"
#include "platform/audio_output.h"

namespace tarno::app::speech {

inline constexpr std::size_t kMaxWaitingSentences = 500;
inline constexpr std::size_t kMaxWaitingChars = 200'000;
inline constexpr std::size_t kMaxSentenceChars = 200'000;

struct SentenceIn {
  std::uint32_t id = 0;
  std::string text;
  std::string lang;
};

struct SpeechSettingsIn {
  float speed = 1.0f;
  std::optional<std::string> voice;
};

struct PlaybackEvent {
  enum Kind : std::uint8_t { started, finished, done, error };
  Kind kind = done;
  std::optional<std::uint32_t> id;
  PlaybackError failure = PlaybackError::engine;
};

using OutputOpener = std::function<base::Result<std::unique_ptr<platform::AudioOutput>>(int sample_rate)>;

// The text as it is spoken: soft hyphens gone, runs of white space, control
// and format characters one space (none at the ends), "[[" as "[ [".
[[nodiscard]] std::string speech_text_clean(std::string_view text);
// A language tag of 1 to 35 ASCII letters, digits, "-" and "_" ("_" -> "-").
[[nodiscard]] std::optional<std::string> speech_lang_clean(std::string_view tag);
// Not finite -> 1.0; else clamped to 0.5 ... 3.0.
[[nodiscard]] float speech_speed_clamp(float speed);
// A voice id of 1 to 200 bytes; anything else is none.
[[nodiscard]] std::optional<std::string> speech_voice_clean(const std::optional<std::string>& voice);

class SpeechPlayback {
 public:
  using Forward = std::function<void(const PlaybackEvent&)>;

  SpeechPlayback(std::shared_ptr<Synthesizer> synth, Forward forward, OutputOpener open_output);

  // All or nothing. Errors: too_long (a sentence over 200,000 characters),
  // threads (fewer than 2 threads running), queue_full (over 500 sentences
  // or 200,000 characters waiting, unless `replace`).
  [[nodiscard]] tl::expected<void, PlaybackError> enqueue(int threads_running, std::vector<SentenceIn> sentences,
                                                          bool replace,
                                                          const std::optional<SpeechSettingsIn>& settings);
  void stop();
  void pause();
  void resume();
  void next();
  void previous();
  void set_speed(float speed);
  void set_voice(const std::optional<std::string>& voice);
  [[nodiscard]] std::optional<std::string> voice() const;
  [[nodiscard]] float speed() const;
  [[nodiscard]] std::size_t waiting() const;
  [[nodiscard]] bool paused() const;

  // The threads' bodies; both return after close().
  void synth_loop();
  void output_loop();
  void close();

 private:
  struct Sentence {
    std::uint32_t id = 0;
    std::string text;
    std::optional<std::string> lang;
    std::size_t chars = 0;
  };
  struct Entry {
    Sentence sentence;
    std::uint64_t serial = 0;
    std::shared_ptr<const platform::Audio> audio;
    bool synthesizing = false;
  };

  Entry* find_serial(std::uint64_t serial);
  void drop_prepared_audio();        // REQUIRES: mutex_ held
  void cancel_synthesis();           // REQUIRES: mutex_ held
  void clear_queue();                // REQUIRES: mutex_ held
  bool waiting_chars_agree() const;  // REQUIRES: mutex_ held
  void fail(std::optional<std::uint32_t> id, PlaybackError kind);
  bool play_entry(std::unique_ptr<platform::AudioOutput>& out, const platform::Audio& audio, std::uint64_t gen,
                  std::uint32_t id);

  std::shared_ptr<Synthesizer> synth_;
  Forward forward_;
  OutputOpener open_output_;

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Entry> queue_;
  std::deque<Sentence> history_;  // spoken sentences, newest last, for "previous"
  std::size_t waiting_chars_ = 0;
  float speed_ = 1.0f;
  std::optional<std::string> voice_;
  bool idle_ = true;
  bool paused_ = false;
  bool closed_ = false;
  std::uint64_t next_serial_ = 1;
  std::uint64_t synth_gen_ = 0;
  std::uint64_t play_gen_ = 0;
  std::shared_ptr<std::atomic<bool>> synth_cancel_;
};

}  // namespace tarno::app::speech
