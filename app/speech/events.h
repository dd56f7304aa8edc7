// Read-aloud progress for a page: the SpeechEvent variants, the error words
// (SpeechErrorCode) and the one delivery, a call of the page's
// `window.__taSpeech` with the event's compact JSON. Reader windows listen
// to no application events, so progress goes to them by page script.
//
//   speech_event_send(app, "reader-<id>", SpeechEvent{SpeechEvent::started, 7});
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/ipc/app.h"

namespace tarno::app::speech {

enum class SpeechErrorCode : std::uint8_t {
  unavailable,
  no_voice,
  lost,
  timed_out,
  engine,
  no_output,
  queue_full,
  too_long,
  tarno_stopped,
};

struct SpeechEvent {
  enum Kind : std::uint8_t { started, finished, done, error, stopped };
  Kind kind = done;
  std::optional<std::uint32_t> id;                 // started, finished; error when it belongs to a sentence
  SpeechErrorCode code = SpeechErrorCode::engine;  // error only
};

[[nodiscard]] std::string_view speech_error_word(SpeechErrorCode code);
// The compact JSON the page receives, keys in the order kind, id, code.
[[nodiscard]] std::string speech_event_json(const SpeechEvent& event);

// Delivers one event to the window `label`; a closed window drops it.
// Never fails towards the caller.
void speech_event_send(ipc::App& app, std::string_view label, const SpeechEvent& event);

}  // namespace tarno::app::speech
