// espeak-ng behind one thread.
//
// Invariants:
//  1. Only the worker thread calls espeak-ng (it is not thread-safe).
//  2. The worker ends when the object goes away: the channel is closed and
//     the thread joined in the destructor.
#include "platform/system_voices.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include <pthread.h>

#include <espeak-ng/speak_lib.h>

namespace tarno::platform {
namespace {

struct SynthSink {
  std::vector<std::int16_t>* samples = nullptr;
  const std::atomic<bool>* cancel = nullptr;
};

int collect(short* wav, int count, espeak_EVENT* events) {
  auto* sink = events ? static_cast<SynthSink*>(events->user_data) : nullptr;
  if (!sink) return 0;
  if (sink->cancel->load()) return 1;  // asks espeak-ng to abort
  if (wav && count > 0) sink->samples->insert(sink->samples->end(), wav, wav + count);
  return 0;
}

// The voice's first language: espeak-ng stores a priority byte before each
// NUL-terminated language name.
std::string first_language(const espeak_VOICE& voice) {
  if (!voice.languages || !voice.languages[0]) return {};
  return std::string(voice.languages + 1);
}

class EspeakVoices final : public SystemVoices {
 public:
  EspeakVoices() = default;
  ~EspeakVoices() override {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

  base::Result<void> start() {
    std::promise<int> ready;
    auto started = ready.get_future();
    try {
      thread_ = std::thread([this, &ready] { loop(ready); });
    } catch (const std::system_error& e) {
      return base::fail("speech.unavailable", e.what());
    }
    if (started.get() <= 0) {
      {
        std::lock_guard lock(mutex_);
        closed_ = true;
      }
      wake_.notify_all();
      thread_.join();
      return base::fail("speech.unavailable", "espeak-ng could not be initialised");
    }
    return {};
  }

  base::Result<std::vector<SystemVoiceInfo>> list() override {
    return call<std::vector<SystemVoiceInfo>>([] {
      std::vector<SystemVoiceInfo> out;
      const espeak_VOICE** voices = espeak_ListVoices(nullptr);
      for (int i = 0; voices && voices[i]; ++i) {
        const espeak_VOICE& v = *voices[i];
        if (!v.identifier || !v.name) continue;
        out.push_back({v.identifier, v.name, first_language(v), 0});
      }
      return base::Result<std::vector<SystemVoiceInfo>>(std::move(out));
    });
  }

  base::Result<Audio> render(const RenderRequest& request, const std::atomic<bool>& cancel) override {
    return call<Audio>([this, &request, &cancel]() -> base::Result<Audio> {
      if (!choose_voice(request)) return base::fail("speech.no_voice", "no system voice for this request");
      espeak_SetParameter(espeakRATE, static_cast<int>(175.0f * request.speed), 0);
      Audio audio;
      audio.sample_rate = sample_rate_;
      SynthSink sink{&audio.samples, &cancel};
      const espeak_ERROR status = espeak_Synth(request.text.c_str(), request.text.size() + 1, 0, POS_CHARACTER, 0,
                                               espeakCHARS_UTF8, nullptr, &sink);
      if (cancel.load()) return base::fail("speech.cancelled", "synthesis cancelled");
      if (status != EE_OK) return base::fail("speech.engine", "espeak-ng could not synthesise the text");
      return audio;
    });
  }

 private:
  bool choose_voice(const RenderRequest& request) {
    if (request.voice) return espeak_SetVoiceByName(request.voice->c_str()) == EE_OK;
    espeak_VOICE wanted{};
    const std::string lang = request.lang.value_or("en");
    wanted.languages = lang.c_str();
    if (espeak_SetVoiceByProperties(&wanted) == EE_OK) return true;
    // "pt-BR" unknown: try the base language.
    const std::string base_lang = lang.substr(0, lang.find('-'));
    wanted.languages = base_lang.c_str();
    return base_lang != lang && espeak_SetVoiceByProperties(&wanted) == EE_OK;
  }

  template <class T, class F>
  base::Result<T> call(F work) {
    std::packaged_task<base::Result<T>()> task(std::move(work));
    auto answer = task.get_future();
    {
      std::lock_guard lock(mutex_);
      if (closed_) return base::fail("speech.unavailable", "the system voice thread has ended");
      requests_.emplace_back([&task] { task(); });
    }
    wake_.notify_all();
    return answer.get();
  }

  void loop(std::promise<int>& ready) {
    pthread_setname_np(pthread_self(), "speech-mac");
    sample_rate_ = espeak_Initialize(AUDIO_OUTPUT_SYNCHRONOUS, 0, nullptr, 0);
    if (sample_rate_ > 0) espeak_SetSynthCallback(collect);
    const bool ok = sample_rate_ > 0;
    ready.set_value(sample_rate_);
    while (ok) {
      std::function<void()> next;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [&] { return closed_ || !requests_.empty(); });
        if (requests_.empty()) break;
        next = std::move(requests_.front());
        requests_.pop_front();
      }
      next();
    }
    if (ok) espeak_Terminate();
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> requests_;
  bool closed_ = false;
  int sample_rate_ = 0;
  std::thread thread_;
};

}  // namespace

base::Result<std::shared_ptr<SystemVoices>> make_system_voices() {
  auto voices = std::make_shared<EspeakVoices>();
  if (auto started = voices->start(); !started) return tl::unexpected(started.error());
  return std::shared_ptr<SystemVoices>(std::move(voices));
}

}  // namespace tarno::platform
