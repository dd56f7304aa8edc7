#include "platform/audio_output.h"

#include <chrono>
#include <thread>

#include <fmt/format.h>
#include <pulse/error.h>
#include <pulse/simple.h>

namespace tarno::platform {
namespace {

class PulseOutput final : public AudioOutput {
 public:
  PulseOutput(pa_simple* stream, int rate) : stream_(stream), rate_(rate) {}
  ~PulseOutput() override { pa_simple_free(stream_); }
  int sample_rate() const override { return rate_; }
  base::Result<void> write(std::span<const std::int16_t> samples) override {
    int error = 0;
    if (pa_simple_write(stream_, samples.data(), samples.size_bytes(), &error) < 0)
      return base::fail("audio.write", pa_strerror(error));
    return {};
  }
  void flush() override {
    int error = 0;
    (void)pa_simple_flush(stream_, &error);
  }
  void drain() override {
    int error = 0;
    (void)pa_simple_drain(stream_, &error);
  }

 private:
  pa_simple* stream_;
  int rate_;
};

class SilentOutput final : public AudioOutput {
 public:
  SilentOutput(int rate, double pace) : rate_(rate), pace_(pace) {}
  int sample_rate() const override { return rate_; }
  base::Result<void> write(std::span<const std::int16_t> samples) override {
    const double seconds = static_cast<double>(samples.size()) / rate_ * pace_;
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    return {};
  }
  void flush() override {}
  void drain() override {}

 private:
  int rate_;
  double pace_;
};

}  // namespace

std::unique_ptr<AudioOutput> silent_audio_output(int sample_rate, double pace) {
  return std::make_unique<SilentOutput>(sample_rate, pace);
}

base::Result<std::unique_ptr<AudioOutput>> audio_output_open(int sample_rate) {
  if (sample_rate < 1 || sample_rate > 192000)
    return base::fail("audio.open", fmt::format("expected a sample rate of 1 to 192000, found {}", sample_rate));
  pa_sample_spec spec{PA_SAMPLE_S16LE, static_cast<std::uint32_t>(sample_rate), 1};
  // A short buffer (about 100 ms) so that pause and stop are heard at once.
  pa_buffer_attr attr{static_cast<std::uint32_t>(-1), static_cast<std::uint32_t>(sample_rate / 5),
                      static_cast<std::uint32_t>(-1), static_cast<std::uint32_t>(-1), static_cast<std::uint32_t>(-1)};
  int error = 0;
  pa_simple* stream =
      pa_simple_new(nullptr, "Tarno Books", PA_STREAM_PLAYBACK, nullptr, "Read aloud", &spec, nullptr, &attr, &error);
  if (!stream) return silent_audio_output(sample_rate);
  return std::unique_ptr<AudioOutput>(std::make_unique<PulseOutput>(stream, sample_rate));
}

}  // namespace tarno::platform
