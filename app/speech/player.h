// Making the long-lived read-aloud objects on first use: the engine host
// (the system voice thread) and the reader player (its synthesis and output
// threads), and the forwarder that turns the player's progress into page
// events for the window that owns read-aloud at that moment.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include <tl/expected.hpp>

#include "app/ipc/app.h"
#include "app/ipc/ipc_error.h"
#include "app/speech/events.h"
#include "app/speech/state.h"

namespace tarno::app::speech {

// The playback error's page word.
[[nodiscard]] SpeechErrorCode speech_error_of(PlaybackError kind);
[[nodiscard]] SpeechEvent speech_event_of(const PlaybackEvent& event);

// The engine host, made on the blocking pool on first use; nullptr when the
// system voices cannot start (the line "speech: no system voice: unavailable"
// goes to standard error). Errors: the blocking task's internal failure.
[[nodiscard]] tl::expected<std::shared_ptr<EngineHost>, ipc::IpcError> speech_engine_host_get(SpeechState& state);

// The reader player, made with its two threads on first use; nullptr when
// there is no engine host.
[[nodiscard]] std::shared_ptr<SpeechPlayer> reader_player_get_or_create(ipc::App& app, SpeechState& state,
                                                                        const std::shared_ptr<EngineHost>& host);

// The reader player when `label` owns read-aloud; nullptr otherwise.
// REQUIRES: reader_lock held.
[[nodiscard]] std::shared_ptr<SpeechPlayer> reader_player_for_window(SpeechState& state, std::string_view label);

// Stops the window's read-aloud when it owns it and empties the owner (a
// reader window closing). Takes reader_lock.
void speech_stop_for_window(SpeechState& state, std::string_view label);

}  // namespace tarno::app::speech
