#include "app/speech/player.h"

#include <cstdio>

#include <pthread.h>

#include "app/ipc/command_helpers.h"

namespace tarno::app::speech {
namespace {

std::shared_ptr<EngineHost> engine_host_create(SpeechState& state) {
  std::lock_guard lock(state.engines_mutex);
  if (state.engines) return state.engines;
  auto voices = state.make_voices();
  if (!voices) {
    std::fprintf(stderr, "speech: no system voice: unavailable\n");
    return nullptr;
  }
  state.engines = std::make_shared<EngineHost>(std::move(*voices));
  return state.engines;
}

template <class F>
std::optional<std::thread> start_named(const char* name, F body) {
  try {
    return std::thread([name, body = std::move(body)]() mutable {
      pthread_setname_np(pthread_self(), name);
      body();
    });
  } catch (const std::system_error&) {
    return std::nullopt;  // a thread that cannot start is dropped; queues then answer "engine"
  }
}

}  // namespace

SpeechErrorCode speech_error_of(PlaybackError kind) {
  switch (kind) {
    case PlaybackError::unavailable:
      return SpeechErrorCode::unavailable;
    case PlaybackError::no_voice:
      return SpeechErrorCode::no_voice;
    case PlaybackError::lost:
      return SpeechErrorCode::lost;
    case PlaybackError::timed_out:
      return SpeechErrorCode::timed_out;
    case PlaybackError::no_output:
      return SpeechErrorCode::no_output;
    case PlaybackError::queue_full:
      return SpeechErrorCode::queue_full;
    case PlaybackError::too_long:
      return SpeechErrorCode::too_long;
    case PlaybackError::tarno_stopped:
      return SpeechErrorCode::tarno_stopped;
    case PlaybackError::engine:
    case PlaybackError::threads:
    case PlaybackError::worker:
    case PlaybackError::model:
      return SpeechErrorCode::engine;
  }
  return SpeechErrorCode::engine;
}

SpeechEvent speech_event_of(const PlaybackEvent& event) {
  switch (event.kind) {
    case PlaybackEvent::started:
      return SpeechEvent{SpeechEvent::started, event.id};
    case PlaybackEvent::finished:
      return SpeechEvent{SpeechEvent::finished, event.id};
    case PlaybackEvent::done:
      return SpeechEvent{SpeechEvent::done, std::nullopt};
    case PlaybackEvent::error:
      return SpeechEvent{SpeechEvent::error, event.id, speech_error_of(event.failure)};
  }
  return SpeechEvent{};
}

tl::expected<std::shared_ptr<EngineHost>, ipc::IpcError> speech_engine_host_get(SpeechState& state) {
  {
    std::unique_lock lock(state.engines_mutex, std::try_to_lock);
    if (lock.owns_lock() && state.engines) return state.engines;
  }
  return ipc::run_blocking([&state] { return engine_host_create(state); });
}

std::shared_ptr<SpeechPlayer> reader_player_get_or_create(ipc::App& app, SpeechState& state,
                                                          const std::shared_ptr<EngineHost>& host) {
  std::lock_guard lock(state.player_mutex);
  if (state.reader_player) return state.reader_player;
  if (!host) return nullptr;
  auto forward = [&app, owner = state.owner](const PlaybackEvent& event) {
    std::optional<std::string> label;
    {
      std::lock_guard owner_lock(owner->mutex);
      label = owner->label;
    }
    if (label) speech_event_send(app, *label, speech_event_of(event));
  };
  auto playback = std::make_shared<SpeechPlayback>(host, forward, state.open_output);
  std::vector<std::thread> threads;
  if (auto t = start_named("speech-synth", [playback] { playback->synth_loop(); })) threads.push_back(std::move(*t));
  if (auto t = start_named("speech-play", [playback] { playback->output_loop(); })) threads.push_back(std::move(*t));
  state.reader_player = std::make_shared<SpeechPlayer>(std::move(playback), std::move(threads));
  return state.reader_player;
}

std::shared_ptr<SpeechPlayer> reader_player_for_window(SpeechState& state, std::string_view label) {
  {
    std::lock_guard lock(state.owner->mutex);
    if (!state.owner->label || *state.owner->label != label) return nullptr;
  }
  std::lock_guard lock(state.player_mutex);
  return state.reader_player;
}

void speech_stop_for_window(SpeechState& state, std::string_view label) {
  std::lock_guard reader(state.reader_lock);
  auto player = reader_player_for_window(state, label);
  if (player) player->playback().stop();
  std::lock_guard lock(state.owner->mutex);
  if (state.owner->label && *state.owner->label == label) state.owner->label.reset();
}

}  // namespace tarno::app::speech
