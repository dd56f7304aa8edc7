// Sound output for read-aloud: 16-bit mono samples to the system's default
// output device through PulseAudio, or, where no sound server runs, a
// silent sink that takes as long as the sound would, so that word timing
// and playback events stay the same.
//
//   auto out = audio_output_open(22050);
//   (*out)->write(chunk);   // blocks about as long as the chunk sounds
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "base/error.h"

namespace tarno::platform {

class AudioOutput {
 public:
  virtual ~AudioOutput() = default;
  [[nodiscard]] virtual int sample_rate() const = 0;
  // Plays the samples; returns once they are handed over (the device's
  // buffer is short, so about as long as they sound). Errors: "audio.write".
  [[nodiscard]] virtual base::Result<void> write(std::span<const std::int16_t> samples) = 0;
  // Drops what is buffered but not yet heard (stop, skip).
  virtual void flush() = 0;
  // Waits until everything written has been heard.
  virtual void drain() = 0;
};

// The default output device at `sample_rate`; the silent sink when no sound
// server answers. Errors: "audio.open" only for a rate outside 1 ... 192000.
[[nodiscard]] base::Result<std::unique_ptr<AudioOutput>> audio_output_open(int sample_rate);

// The silent sink alone (tests, and machines without sound). `pace` scales
// the time it takes: 1.0 is real time.
[[nodiscard]] std::unique_ptr<AudioOutput> silent_audio_output(int sample_rate, double pace = 1.0);

}  // namespace tarno::platform
