#include <atomic>
#include <chrono>

#include <gtest/gtest.h>

#include "platform/audio_output.h"
#include "platform/system_fonts.h"
#include "platform/system_voices.h"

namespace tarno::platform {
namespace {

using Clock = std::chrono::steady_clock;

TEST(AudioOutput, SilentSinkTakesAsLongAsTheSound) {
  auto out = silent_audio_output(1000);
  std::vector<std::int16_t> samples(200, 0);
  const auto start = Clock::now();
  ASSERT_TRUE(out->write(samples));
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(190));
  EXPECT_EQ(out->sample_rate(), 1000);
}

TEST(AudioOutput, OpensTheDeviceOrTheSilentSink) {
  for (int bad : {0, -1, 192001}) EXPECT_FALSE(audio_output_open(bad)) << bad;
  auto out = audio_output_open(22050);
  ASSERT_TRUE(out);
  EXPECT_EQ((*out)->sample_rate(), 22050);
  std::vector<std::int16_t> samples(441, 0);
  EXPECT_TRUE((*out)->write(samples));
  (*out)->drain();
}

TEST(SystemVoices, ListAndRender) {
  auto voices = make_system_voices();
  if (!voices) GTEST_SKIP() << "no espeak-ng data here: " << voices.error().message;
  auto list = (*voices)->list();
  ASSERT_TRUE(list);
  ASSERT_FALSE(list->empty());
  for (const auto& v : *list) {
    EXPECT_FALSE(v.id.empty());
    EXPECT_EQ(v.quality, 0);
  }
  std::atomic<bool> cancel{false};
  auto audio = (*voices)->render({"Hello there.", "en", std::nullopt, 1.0f}, cancel);
  ASSERT_TRUE(audio) << audio.error().message;
  EXPECT_GT(audio->sample_rate, 0);
  EXPECT_GT(audio->samples.size(), 1000u);
  auto faster = (*voices)->render({"Hello there.", "en-GB", std::nullopt, 2.0f}, cancel);
  ASSERT_TRUE(faster);
  EXPECT_LT(faster->samples.size(), audio->samples.size());
  auto missing = (*voices)->render({"Hello.", std::nullopt, std::string("no/such-voice"), 1.0f}, cancel);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, "speech.no_voice");
  cancel = true;
  auto cancelled =
      (*voices)->render({"A longer sentence that takes a while to say aloud.", "en", std::nullopt, 1.0f}, cancel);
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().code, "speech.cancelled");
}

TEST(SystemFonts, ListsFamilyNames) {
  for (const auto& family : system_font_families()) EXPECT_FALSE(family.empty());
}

}  // namespace
}  // namespace tarno::platform
