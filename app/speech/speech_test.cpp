#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/speech/events.h"
#include "app/speech/player.h"
#include "app/speech/playback.h"
#include "app/speech/voice_list.h"

namespace tarno::app::speech {
namespace {

using namespace std::chrono_literals;

// A synthesiser that makes 10 ms of silence per character; "fail" fails.
class FakeSynth final : public Synthesizer {
 public:
  std::atomic<int> calls{0};
  std::atomic<float> last_speed{0};
  tl::expected<platform::Audio, SynthFailure> synthesize(const SynthRequest& r,
                                                         const std::atomic<bool>& cancel) override {
    ++calls;
    last_speed = r.speed;
    if (cancel) return tl::unexpected(SynthFailure{true});
    if (r.text == "fail") return tl::unexpected(SynthFailure{false, PlaybackError::no_voice});
    platform::Audio a;
    a.sample_rate = 1000;
    a.samples.assign(r.text.size() * 10, 0);
    return a;
  }
};

// Collects forwarded events; waits for a count.
struct Events {
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<PlaybackEvent> list;
  void add(const PlaybackEvent& e) {
    std::lock_guard lock(mutex);
    list.push_back(e);
    cv.notify_all();
  }
  bool wait_for(std::size_t n) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, 5s, [&] { return list.size() >= n; });
  }
  std::string kinds() {
    std::lock_guard lock(mutex);
    std::string out;
    for (const auto& e : list) {
      const char* names[] = {"S", "F", "D", "E"};
      out += names[e.kind];
      if (e.id) out += std::to_string(*e.id);
      out += ' ';
    }
    return out;
  }
};

struct Player {
  std::shared_ptr<FakeSynth> synth = std::make_shared<FakeSynth>();
  Events events;
  std::shared_ptr<SpeechPlayback> playback = std::make_shared<SpeechPlayback>(
      synth, [this](const PlaybackEvent& e) { events.add(e); },
      [](int rate) -> base::Result<std::unique_ptr<platform::AudioOutput>> {
        return platform::silent_audio_output(rate, 1.0);
      });
  std::thread synth_thread{[p = playback] { p->synth_loop(); }};
  std::thread play_thread{[p = playback] { p->output_loop(); }};
  ~Player() {
    playback->close();
    synth_thread.join();
    play_thread.join();
  }
};

TEST(SpeechEvents, Json) {
  struct Case {
    SpeechEvent event;
    std::string json;
  };
  const std::vector<Case> cases = {
      {{SpeechEvent::started, 7}, R"({"kind":"started","id":7})"},
      {{SpeechEvent::finished, 4294967295u}, R"({"kind":"finished","id":4294967295})"},
      {{SpeechEvent::done}, R"({"kind":"done"})"},
      {{SpeechEvent::stopped}, R"({"kind":"stopped"})"},
      {{SpeechEvent::error, std::nullopt, SpeechErrorCode::no_output},
       R"({"kind":"error","id":null,"code":"no_output"})"},
      {{SpeechEvent::error, 3, SpeechErrorCode::tarno_stopped}, R"({"kind":"error","id":3,"code":"tarno_stopped"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(speech_event_json(c.event), c.json);
  }
  EXPECT_EQ(speech_error_of(PlaybackError::tarno_stopped), SpeechErrorCode::tarno_stopped);
  EXPECT_EQ(speech_error_of(PlaybackError::threads), SpeechErrorCode::engine);
  EXPECT_EQ(speech_error_of(PlaybackError::model), SpeechErrorCode::engine);
}

TEST(SpeechText, CleaningRules) {
  EXPECT_EQ(speech_text_clean("  Hel\u00ADlo,\t\n world\u200B! "), "Hello, world !");
  EXPECT_EQ(speech_text_clean("a [[b]]"), "a [ [b]]");
  EXPECT_EQ(speech_text_clean("\u200B"), "");
  EXPECT_EQ(speech_lang_clean(" en_US "), "en-US");
  EXPECT_EQ(speech_lang_clean(std::string(36, 'a')), std::nullopt);
  EXPECT_EQ(speech_lang_clean("en US"), std::nullopt);
  EXPECT_EQ(speech_lang_clean(""), std::nullopt);
  EXPECT_EQ(speech_speed_clamp(0.2f), 0.5f);
  EXPECT_EQ(speech_speed_clamp(7.0f), 3.0f);
  EXPECT_EQ(speech_speed_clamp(std::nanf("")), 1.0f);
  EXPECT_EQ(speech_voice_clean(std::string(200, 'v')), std::string(200, 'v'));
  EXPECT_EQ(speech_voice_clean(std::string(201, 'v')), std::nullopt);
  EXPECT_EQ(speech_voice_clean(std::string()), std::nullopt);
}

TEST(SpeechPlaybackQueue, LimitsAreAllOrNothing) {
  auto synth = std::make_shared<FakeSynth>();
  SpeechPlayback p(synth, [](const PlaybackEvent&) {}, {});  // no threads: nothing is consumed
  std::vector<SentenceIn> many(480, SentenceIn{1, "x", "en"});
  ASSERT_TRUE(p.enqueue(2, many, false, std::nullopt));
  std::vector<SentenceIn> batch(21, SentenceIn{2, "y", ""});
  EXPECT_EQ(p.enqueue(2, batch, false, std::nullopt).error(), PlaybackError::queue_full);
  EXPECT_EQ(p.waiting(), 480u);
  EXPECT_TRUE(p.enqueue(2, batch, true, std::nullopt));
  EXPECT_EQ(p.waiting(), 21u);

  std::vector<SentenceIn> ten(10, SentenceIn{3, "ok", "en"});
  ten[4].text = std::string(200'001, 'a');
  EXPECT_EQ(p.enqueue(2, ten, true, std::nullopt).error(), PlaybackError::too_long);
  EXPECT_EQ(p.waiting(), 21u);
  EXPECT_EQ(p.enqueue(1, {}, true, std::nullopt).error(), PlaybackError::threads);

  // Characters count after cleaning; the character limit refuses too.
  ASSERT_TRUE(p.enqueue(2, {SentenceIn{4, std::string(150'000, 'b'), ""}}, true, std::nullopt));
  EXPECT_EQ(p.enqueue(2, {SentenceIn{5, std::string(60'000, 'c'), ""}}, false, std::nullopt).error(),
            PlaybackError::queue_full);

  EXPECT_TRUE(p.enqueue(2, {}, true, SpeechSettingsIn{7.0f, std::string("v1")}));
  EXPECT_EQ(p.waiting(), 0u);
  EXPECT_EQ(p.speed(), 3.0f);
  EXPECT_EQ(p.voice(), "v1");
  p.set_voice(std::string(201, 'x'));
  EXPECT_EQ(p.voice(), std::nullopt);
  p.set_speed(0.1f);
  EXPECT_EQ(p.speed(), 0.5f);
}

TEST(SpeechPlaybackQueue, PlaysInOrderThenDone) {
  Player player;
  ASSERT_TRUE(player.playback->enqueue(2, {{1, "one", "en"}, {2, "", "en"}, {3, "three", "en"}}, true,
                                       SpeechSettingsIn{1.5f, std::nullopt}));
  ASSERT_TRUE(player.events.wait_for(7));
  EXPECT_EQ(player.events.kinds(), "S1 F1 S2 F2 S3 F3 D ");
  EXPECT_EQ(player.playback->waiting(), 0u);
  EXPECT_FLOAT_EQ(player.synth->last_speed, 1.5f);
}

TEST(SpeechPlaybackQueue, FailureEmptiesQueueAndReportsOnce) {
  Player player;
  ASSERT_TRUE(player.playback->enqueue(2, {{9, "fail", "en"}, {10, "later", "en"}}, true, std::nullopt));
  ASSERT_TRUE(player.events.wait_for(1));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(player.events.kinds(), "E9 ");
  EXPECT_EQ(player.events.list[0].failure, PlaybackError::no_voice);
  EXPECT_EQ(player.playback->waiting(), 0u);
}

TEST(SpeechPlaybackQueue, StopPauseAndSkip) {
  Player player;
  const std::string long_text(100, 'a');  // one second of sound
  ASSERT_TRUE(player.playback->enqueue(2, {{1, long_text, ""}, {2, long_text, ""}, {3, "x", ""}}, true, std::nullopt));
  ASSERT_TRUE(player.events.wait_for(1));
  player.playback->next();  // skips sentence 1
  ASSERT_TRUE(player.events.wait_for(3));
  EXPECT_EQ(player.events.kinds().substr(0, 9), "S1 F1 S2 ");
  player.playback->pause();
  EXPECT_TRUE(player.playback->paused());
  player.playback->stop();
  EXPECT_EQ(player.playback->waiting(), 0u);
  EXPECT_FALSE(player.playback->paused());
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(player.events.kinds(), "S1 F1 S2 ");  // a stop sends nothing itself
  // The player stays usable.
  ASSERT_TRUE(player.playback->enqueue(2, {{4, "x", ""}}, false, std::nullopt));
  ASSERT_TRUE(player.events.wait_for(6));
  EXPECT_EQ(player.events.kinds(), "S1 F1 S2 S4 F4 D ");
}

class FakeVoices final : public platform::SystemVoices {
 public:
  base::Result<std::vector<platform::SystemVoiceInfo>> list() override {
    return std::vector<platform::SystemVoiceInfo>{{"gmw/en", "English", "en", 0}, {"x/p", "Premium", "de-DE", 2}};
  }
  base::Result<platform::Audio> render(const platform::RenderRequest&, const std::atomic<bool>&) override {
    return platform::Audio{{0, 0}, 1000};
  }
};

TEST(SpeechVoiceList, JsonMembersInOrder) {
  SpeechState state;
  state.make_voices = [] {
    return base::Result<std::shared_ptr<platform::SystemVoices>>(std::make_shared<FakeVoices>());
  };
  auto list = voice_list_build(state);
  ASSERT_TRUE(list);
  const std::string json = voice_list_json(*list);
  EXPECT_EQ(
      json.substr(0, 120),
      R"({"voices":[{"id":"gmw/en","name":"English","lang":"en","quality":"default"},{"id":"x/p","name":"Premium","lang":"de-DE",)");
  EXPECT_NE(json.find(R"("quality":"premium"}],"tarno":[],"tarnoLanguages":[],"tarnoBytes":null,"tarnoDamaged":false,)"
                      R"("tarnoSlow":false,"tarnoUnchecked":false,"mirel":[])"),
            std::string::npos);
  EXPECT_TRUE(json.ends_with(R"("kokoroUnchecked":false,"error":null})"));

  SpeechState broken;
  broken.make_voices = [] {
    return base::Result<std::shared_ptr<platform::SystemVoices>>(base::fail("speech.unavailable", "none"));
  };
  auto empty = voice_list_build(broken);
  ASSERT_TRUE(empty);
  const std::string empty_json = voice_list_json(*empty);
  EXPECT_TRUE(empty_json.starts_with(R"({"voices":[],"tarno":[])"));
  EXPECT_TRUE(empty_json.ends_with(R"("error":"unavailable"})"));
  EXPECT_EQ(empty_json.find("Passed"), std::string::npos);
}

TEST(SpeechEngine, NeuralVoiceIdsFindNoVoiceHere) {
  EngineHost host(std::make_shared<FakeVoices>());
  std::atomic<bool> cancel{false};
  auto audio = host.synthesize({"Hi.", "en", std::string("tarno/F1/en"), 1.0f}, cancel);
  ASSERT_FALSE(audio);
  EXPECT_EQ(audio.error().kind, PlaybackError::no_voice);
  EXPECT_TRUE(host.synthesize({"Hi.", "en", std::nullopt, 1.0f}, cancel));
}

}  // namespace
}  // namespace tarno::app::speech
