#include "app/speech/events.h"

#include <cstdio>

#include <nlohmann/json.hpp>

namespace tarno::app::speech {

std::string_view speech_error_word(SpeechErrorCode code) {
  switch (code) {
    case SpeechErrorCode::unavailable:
      return "unavailable";
    case SpeechErrorCode::no_voice:
      return "no_voice";
    case SpeechErrorCode::lost:
      return "lost";
    case SpeechErrorCode::timed_out:
      return "timed_out";
    case SpeechErrorCode::engine:
      return "engine";
    case SpeechErrorCode::no_output:
      return "no_output";
    case SpeechErrorCode::queue_full:
      return "queue_full";
    case SpeechErrorCode::too_long:
      return "too_long";
    case SpeechErrorCode::tarno_stopped:
      return "tarno_stopped";
  }
  return "engine";
}

std::string speech_event_json(const SpeechEvent& event) {
  nlohmann::ordered_json v;
  switch (event.kind) {
    case SpeechEvent::started:
      v["kind"] = "started";
      v["id"] = event.id.value_or(0);
      break;
    case SpeechEvent::finished:
      v["kind"] = "finished";
      v["id"] = event.id.value_or(0);
      break;
    case SpeechEvent::done:
      v["kind"] = "done";
      break;
    case SpeechEvent::error:
      v["kind"] = "error";
      v["id"] = event.id ? nlohmann::ordered_json(*event.id) : nlohmann::ordered_json(nullptr);
      v["code"] = speech_error_word(event.code);
      break;
    case SpeechEvent::stopped:
      v["kind"] = "stopped";
      break;
  }
  return v.dump();
}

void speech_event_send(ipc::App& app, std::string_view label, const SpeechEvent& event) {
  std::string json;
  try {
    json = speech_event_json(event);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "speech: %s\n", e.what());
    return;
  }
  // The optional call leaves a page without the hook undisturbed.
  (void)app.shell().run_page_script(label, "window.__taSpeech?.(" + json + ")");
}

}  // namespace tarno::app::speech
