#include "app/speech/voice_list.h"

#include <nlohmann/json.hpp>

#include "app/ipc/command_helpers.h"
#include "app/speech/player.h"

namespace tarno::app::speech {
namespace {

void engine_json(nlohmann::ordered_json& v, const std::string& name, const EngineVoiceStatus& s) {
  v[name] = s.reads_now;
  v[name + "Languages"] = s.languages;
  v[name + "Bytes"] = nullptr;
  v[name + "Damaged"] = s.damaged;
  v[name + "Slow"] = s.slow;
  v[name + "Unchecked"] = s.unchecked;
  if (s.passed) v[name + "Passed"] = *s.passed;
}

}  // namespace

std::string_view voice_quality_word(int quality) {
  if (quality == 2) return "premium";
  if (quality == 1) return "enhanced";
  return "default";
}

std::string voice_list_json(const VoiceList& list) {
  nlohmann::ordered_json v;
  v["voices"] = nlohmann::ordered_json::array();
  for (const auto& voice : list.voices) {
    nlohmann::ordered_json one;
    one["id"] = voice.id;
    one["name"] = voice.name;
    one["lang"] = voice.lang;
    one["quality"] = voice_quality_word(voice.quality);
    v["voices"].push_back(std::move(one));
  }
  engine_json(v, "tarno", list.tarno);
  engine_json(v, "mirel", list.mirel);
  engine_json(v, "kokoro", list.kokoro);
  v["error"] = list.error ? nlohmann::ordered_json(speech_error_word(*list.error)) : nlohmann::ordered_json(nullptr);
  // Voice names come from the system; invalid UTF-8 is replaced, never refused.
  return v.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

tl::expected<VoiceList, ipc::IpcError> voice_list_build(SpeechState& state) {
  auto host = speech_engine_host_get(state);
  if (!host) return tl::unexpected(host.error());
  VoiceList list;
  if (!*host) {
    list.error = SpeechErrorCode::unavailable;
    return list;
  }
  auto listed = ipc::run_blocking([h = *host] { return h->system_voices()->list(); });
  if (!listed) return tl::unexpected(listed.error());
  if (*listed) {
    list.voices = std::move(**listed);
  } else {
    list.error = SpeechErrorCode::unavailable;
  }
  return list;
}

}  // namespace tarno::app::speech
