// The playback of one player.
//
//   enqueue ─► [waiting] ─synth_loop─► [audio ready] ─output_loop─► started
//      ─► sound ─► finished (leaves the queue) ─► done when nothing is left
//   stop / replace / settings: generations move on, prepared audio dropped
//   failure (fail): queue emptied, one error event
#include "app/speech/playback.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <thread>

#include <unicode/uchar.h>

#include "base/utf8.h"
#include "bookserve/text.h"

namespace tarno::app::speech {
namespace {

constexpr std::size_t kAhead = 3;     // sentences synthesised ahead of the one sounding
constexpr std::size_t kHistory = 64;  // spoken sentences kept for "previous"
constexpr int kChunksPerSecond = 20;  // sound is written in 50 ms pieces so pause and stop act at once

std::size_t char_count(std::string_view text) {
  std::size_t n = 0;
  for (char c : text)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  return n;
}

bool is_gap(char32_t c) {
  return bookserve::is_unicode_space(c) || bookserve::is_control(c) ||
         u_charType(static_cast<UChar32>(c)) == U_FORMAT_CHAR;
}

}  // namespace

std::string speech_text_clean(std::string_view text) {
  std::string out;
  bool gap = false;
  char32_t last = 0;
  for (std::size_t i = 0, n = 0; i < text.size(); i += n) {
    const char32_t c = bookserve::utf8_decode_at(text, i, n);
    if (c == 0xAD) continue;
    if (is_gap(c)) {
      gap = !out.empty();
      continue;
    }
    if (gap || (c == '[' && last == '[')) out += ' ';
    gap = false;
    base::append_utf8(out, c);
    last = c;
  }
  return out;
}

std::optional<std::string> speech_lang_clean(std::string_view tag) {
  std::string t(bookserve::trim_unicode_space(tag));
  if (t.empty() || t.size() > 35) return std::nullopt;
  for (char& c : t) {
    if (c == '_')
      c = '-';
    else if (!bookserve::is_ascii_alnum(c) && c != '-')
      return std::nullopt;
  }
  return t;
}

float speech_speed_clamp(float speed) {
  if (!std::isfinite(speed)) return 1.0f;
  return std::clamp(speed, 0.5f, 3.0f);
}

std::optional<std::string> speech_voice_clean(const std::optional<std::string>& voice) {
  if (!voice || voice->empty() || voice->size() > 200) return std::nullopt;
  return voice;
}

SpeechPlayback::SpeechPlayback(std::shared_ptr<Synthesizer> synth, Forward forward, OutputOpener open_output)
    : synth_(std::move(synth)), forward_(std::move(forward)), open_output_(std::move(open_output)) {}

tl::expected<void, PlaybackError> SpeechPlayback::enqueue(int threads_running, std::vector<SentenceIn> sentences,
                                                          bool replace,
                                                          const std::optional<SpeechSettingsIn>& settings) {
  // The text work happens before the lock, so a large batch never holds up the threads.
  std::vector<Sentence> cleaned;
  cleaned.reserve(sentences.size());
  std::size_t new_chars = 0;
  for (SentenceIn& s : sentences) {
    if (!base::valid_utf8(s.text) || char_count(s.text) > kMaxSentenceChars)
      return tl::unexpected(PlaybackError::too_long);
    Sentence c{s.id, speech_text_clean(s.text), speech_lang_clean(s.lang), 0};
    c.chars = char_count(c.text);
    new_chars += c.chars;
    cleaned.push_back(std::move(c));
  }
  if (threads_running < 2) return tl::unexpected(PlaybackError::threads);
  std::lock_guard lock(mutex_);
  if (!replace &&
      (queue_.size() + cleaned.size() > kMaxWaitingSentences || waiting_chars_ + new_chars > kMaxWaitingChars))
    return tl::unexpected(PlaybackError::queue_full);
  if (settings) {
    const float speed = speech_speed_clamp(settings->speed);
    auto voice = speech_voice_clean(settings->voice);
    if (speed != speed_ || voice != voice_) {
      speed_ = speed;
      voice_ = std::move(voice);
      cancel_synthesis();
      drop_prepared_audio();
    }
  }
  if (replace) clear_queue();
  for (Sentence& s : cleaned) {
    waiting_chars_ += s.chars;
    queue_.push_back(Entry{std::move(s), next_serial_++, nullptr, false});
  }
  assert(waiting_chars_agree());
  idle_ = queue_.empty();
  wake_.notify_all();
  return {};
}

void SpeechPlayback::stop() {
  std::lock_guard lock(mutex_);
  clear_queue();
  paused_ = false;
  wake_.notify_all();
}

void SpeechPlayback::pause() {
  std::lock_guard lock(mutex_);
  paused_ = true;
  wake_.notify_all();
}

void SpeechPlayback::resume() {
  std::lock_guard lock(mutex_);
  paused_ = false;
  wake_.notify_all();
}

void SpeechPlayback::next() {
  std::optional<std::uint32_t> skipped;
  bool empty = false;
  {
    std::lock_guard lock(mutex_);
    if (queue_.empty()) return;
    Entry front = std::move(queue_.front());
    queue_.pop_front();
    waiting_chars_ -= front.sentence.chars;
    assert(waiting_chars_agree());
    skipped = front.sentence.id;
    history_.push_back(std::move(front.sentence));
    if (history_.size() > kHistory) history_.pop_front();
    ++play_gen_;
    empty = queue_.empty();
    idle_ = empty;
    wake_.notify_all();
  }
  forward_(PlaybackEvent{PlaybackEvent::finished, skipped});
  if (empty) forward_(PlaybackEvent{PlaybackEvent::done});
}

void SpeechPlayback::previous() {
  std::lock_guard lock(mutex_);
  ++play_gen_;  // the sentence sounding now starts again, or gives way to the one before
  if (!history_.empty()) {
    Sentence back = std::move(history_.back());
    history_.pop_back();
    waiting_chars_ += back.chars;
    queue_.push_front(Entry{std::move(back), next_serial_++, nullptr, false});
    assert(waiting_chars_agree());
    idle_ = false;
  }
  wake_.notify_all();
}

void SpeechPlayback::set_speed(float speed) {
  std::lock_guard lock(mutex_);
  const float clamped = speech_speed_clamp(speed);
  if (clamped == speed_) return;
  speed_ = clamped;
  cancel_synthesis();
  drop_prepared_audio();
  wake_.notify_all();
}

void SpeechPlayback::set_voice(const std::optional<std::string>& voice) {
  std::lock_guard lock(mutex_);
  auto cleaned = speech_voice_clean(voice);
  if (cleaned == voice_) return;
  voice_ = std::move(cleaned);
  cancel_synthesis();
  drop_prepared_audio();
  wake_.notify_all();
}

std::optional<std::string> SpeechPlayback::voice() const {
  std::lock_guard lock(mutex_);
  return voice_;
}

float SpeechPlayback::speed() const {
  std::lock_guard lock(mutex_);
  return speed_;
}

std::size_t SpeechPlayback::waiting() const {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

bool SpeechPlayback::paused() const {
  std::lock_guard lock(mutex_);
  return paused_;
}

void SpeechPlayback::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  clear_queue();
  wake_.notify_all();
}

SpeechPlayback::Entry* SpeechPlayback::find_serial(std::uint64_t serial) {
  for (Entry& e : queue_)
    if (e.serial == serial) return &e;
  return nullptr;
}

void SpeechPlayback::drop_prepared_audio() {
  // The sentence sounding now keeps its audio; everything prepared ahead goes.
  for (std::size_t i = 1; i < queue_.size(); ++i) queue_[i].audio.reset();
  if (!queue_.empty() && !queue_.front().audio) queue_.front().synthesizing = false;
}

void SpeechPlayback::cancel_synthesis() {
  ++synth_gen_;
  if (synth_cancel_) synth_cancel_->store(true);
  for (Entry& e : queue_) e.synthesizing = false;
}

bool SpeechPlayback::waiting_chars_agree() const {
  std::size_t sum = 0;
  for (const Entry& e : queue_) sum += e.sentence.chars;
  return sum == waiting_chars_;
}

void SpeechPlayback::clear_queue() {
  cancel_synthesis();
  ++play_gen_;
  queue_.clear();
  waiting_chars_ = 0;
  idle_ = true;
}

void SpeechPlayback::fail(std::optional<std::uint32_t> id, PlaybackError kind) {
  {
    std::lock_guard lock(mutex_);
    clear_queue();
    wake_.notify_all();
  }
  forward_(PlaybackEvent{PlaybackEvent::error, id, kind});
}

void SpeechPlayback::synth_loop() {
  for (;;) {
    std::unique_lock lock(mutex_);
    Entry* job = nullptr;
    wake_.wait(lock, [&] {
      if (closed_) return true;
      for (std::size_t i = 0; i < queue_.size() && i < kAhead; ++i)
        if (!queue_[i].audio && !queue_[i].synthesizing) {
          job = &queue_[i];
          return true;
        }
      return false;
    });
    if (closed_) return;
    job->synthesizing = true;
    const std::uint64_t serial = job->serial, gen = synth_gen_;
    const std::uint32_t id = job->sentence.id;
    SynthRequest request{job->sentence.text, job->sentence.lang, voice_, speed_};
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    synth_cancel_ = cancel;
    lock.unlock();

    auto audio = synth_->synthesize(request, *cancel);

    lock.lock();
    if (synth_cancel_ == cancel) synth_cancel_.reset();
    Entry* entry = find_serial(serial);
    if (gen != synth_gen_ || !entry) continue;  // stopped, replaced or settings changed meanwhile
    entry->synthesizing = false;
    if (!audio) {
      if (audio.error().cancelled) continue;
      lock.unlock();
      fail(id, audio.error().kind);
      continue;
    }
    entry->audio = std::make_shared<const platform::Audio>(std::move(*audio));
    wake_.notify_all();
  }
}

// Writes the audio in short pieces; false when a stop, skip or replace
// ended it early.
bool SpeechPlayback::play_entry(std::unique_ptr<platform::AudioOutput>& out, const platform::Audio& audio,
                                std::uint64_t gen, std::uint32_t id) {
  const std::size_t chunk = static_cast<std::size_t>(std::max(1, audio.sample_rate / kChunksPerSecond));
  for (std::size_t at = 0; at < audio.samples.size(); at += chunk) {
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [&] { return closed_ || play_gen_ != gen || !paused_; });
      if (closed_ || play_gen_ != gen) {
        lock.unlock();
        out->flush();
        return false;
      }
    }
    const std::size_t n = std::min(chunk, audio.samples.size() - at);
    if (!out->write(std::span<const std::int16_t>(audio.samples.data() + at, n))) {
      out.reset();
      fail(id, PlaybackError::no_output);
      return false;
    }
  }
  return true;
}

void SpeechPlayback::output_loop() {
  std::unique_ptr<platform::AudioOutput> out;
  for (;;) {
    std::unique_lock lock(mutex_);
    wake_.wait(lock, [&] { return closed_ || (!paused_ && !queue_.empty() && queue_.front().audio); });
    if (closed_) return;
    const Entry& front = queue_.front();
    const std::shared_ptr<const platform::Audio> audio = front.audio;
    const std::uint64_t serial = front.serial, gen = play_gen_;
    const std::uint32_t id = front.sentence.id;
    lock.unlock();

    if (!audio->samples.empty() && (!out || out->sample_rate() != audio->sample_rate)) {
      out.reset();
      auto opened = open_output_(audio->sample_rate);
      if (!opened) {
        fail(id, PlaybackError::no_output);
        continue;
      }
      out = std::move(*opened);
    }
    forward_(PlaybackEvent{PlaybackEvent::started, id});
    if (!audio->samples.empty()) {
      if (!play_entry(out, *audio, gen, id)) continue;
      out->drain();
    }

    bool nothing_left = false;
    lock.lock();
    Entry* entry = find_serial(serial);
    if (gen != play_gen_ || !entry || &queue_.front() != entry) continue;
    waiting_chars_ -= entry->sentence.chars;
    history_.push_back(std::move(entry->sentence));
    if (history_.size() > kHistory) history_.pop_front();
    queue_.pop_front();
    assert(waiting_chars_agree());
    nothing_left = queue_.empty();
    idle_ = nothing_left;
    wake_.notify_all();
    lock.unlock();
    forward_(PlaybackEvent{PlaybackEvent::finished, id});
    if (nothing_left) forward_(PlaybackEvent{PlaybackEvent::done});
  }
}

}  // namespace tarno::app::speech
