// Reader tools commands. Each shares one frame:
//   arguments ─► the calling window's session ─► own checks ─► blocking work
// Read-aloud answers its own refusals as one word; IpcError is for malformed
// calls, wrong callers and internal failures.
#include "app/reader/tool_commands.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <set>
#include <thread>

#include "app/fonts/available.h"
#include "app/fonts/font_names.h"
#include "app/fonts/store.h"
#include "app/ipc/app_state.h"
#include "app/ipc/command_helpers.h"
#include "app/reader/links.h"
#include "app/reader/lookup.h"
#include "app/reader/tools_session.h"
#include "app/speech/player.h"
#include "app/speech/voice_list.h"
#include "platform/dictionary.h"
#include "platform/open_uri.h"
#include "settings/app_settings.h"
#include "settings/settings_store.h"

namespace tarno::app::reader {
namespace {

namespace fs = std::filesystem;
using ipc::Invocation;
using ipc::IpcError;
using ipc::IpcErrorCode;
using Json = nlohmann::json;

fs::path data_dir(const Invocation& inv) { return inv.app->states().get<ipc::AppState>().data_dir; }

void resolve_ordered(Invocation& inv, const nlohmann::ordered_json& value) {
  ipc::resolve(inv, Json::parse(value.dump()));
}

template <class T>
tl::expected<T, IpcError> flatten(tl::expected<tl::expected<T, IpcError>, IpcError> r) {
  if (!r) return tl::unexpected(r.error());
  return std::move(*r);
}

IpcError invalid_dialog_text() { return ipc::invalid_request("invalid dialog text"); }

// ---- read-aloud ----

tl::expected<std::vector<speech::SentenceIn>, std::string> sentences_arg(const Invocation& inv) {
  auto value = ipc::arg<Json>(inv, "sentences");
  if (!value) return tl::unexpected(value.error());
  const auto bad = [&](std::string_view why) {
    return tl::unexpected(fmt::format("invalid args `sentences` for command `{}`: {}", inv.name, why));
  };
  if (!value->is_array()) return bad("invalid type: expected a sequence");
  std::vector<speech::SentenceIn> out;
  out.reserve(value->size());
  for (const Json& s : *value) {
    const Json *id = nullptr, *text = nullptr, *lang = nullptr;
    if (s.is_array()) {
      if (s.size() != 3) return bad(fmt::format("invalid length {}, expected 3 elements", s.size()));
      id = &s[0], text = &s[1], lang = &s[2];
    } else if (s.is_object()) {
      for (const char* key : {"id", "text", "lang"})
        if (!s.contains(key)) return bad(fmt::format("missing field `{}`", key));
      id = &s["id"], text = &s["text"], lang = &s["lang"];
    } else {
      return bad("invalid type: expected a sentence");
    }
    // A whole number 0 ... 2^32 - 1; fractions (1.0 too) and negatives are refused.
    if (!id->is_number_integer() || id->get<std::int64_t>() < 0 || id->get<std::int64_t>() > 0xFFFFFFFFll)
      return bad("invalid value: expected an unsigned 32-bit id");
    if (!text->is_string() || !lang->is_string()) return bad("invalid type: expected a string");
    out.push_back(
        {static_cast<std::uint32_t>(id->get<std::int64_t>()), text->get<std::string>(), lang->get<std::string>()});
  }
  return out;
}

tl::expected<std::optional<speech::SpeechSettingsIn>, std::string> settings_arg(const Invocation& inv) {
  auto value = ipc::arg_optional<Json>(inv, "settings");
  if (!value) return tl::unexpected(value.error());
  if (!*value) return std::optional<speech::SpeechSettingsIn>{};
  const Json& v = **value;
  const auto bad = [&](std::string_view why) {
    return tl::unexpected(fmt::format("invalid args `settings` for command `{}`: {}", inv.name, why));
  };
  const Json *speed = nullptr, *voice = nullptr;
  if (v.is_array()) {
    if (v.size() != 2) return bad(fmt::format("invalid length {}, expected 2 elements", v.size()));
    speed = &v[0], voice = &v[1];
  } else if (v.is_object()) {
    if (!v.contains("speed")) return bad("missing field `speed`");
    speed = &v["speed"];
    if (v.contains("voice")) voice = &v["voice"];
  } else {
    return bad("invalid type: expected settings");
  }
  if (!speed->is_number()) return bad("invalid type: expected a number");
  speech::SpeechSettingsIn s{static_cast<float>(speed->get<double>()), std::nullopt};
  if (voice && !voice->is_null()) {
    if (!voice->is_string()) return bad("invalid type: expected a string");
    s.voice = voice->get<std::string>();
  }
  return std::optional<speech::SpeechSettingsIn>(std::move(s));
}

void reader_speech_queue(Invocation&& call) {
  ipc::run_async(std::move(call), [](Invocation&& inv) {
    auto sentences = sentences_arg(inv);
    if (!sentences) return ipc::reject_text(inv, sentences.error());
    auto replace = ipc::arg<bool>(inv, "replace");
    if (!replace) return ipc::reject_text(inv, replace.error());
    auto settings = settings_arg(inv);
    if (!settings) return ipc::reject_text(inv, settings.error());
    auto session = reader_window_book_session(inv);
    if (!session) return ipc::reject(inv, session.error());
    auto state = ipc::managed_state<speech::SpeechState>(inv, "speech");
    if (!state) return ipc::reject_text(inv, state.error());
    speech::SpeechState& speech = **state;
    auto host = speech::speech_engine_host_get(speech);
    if (!host) return ipc::reject(inv, host.error());
    if (!*host) return ipc::resolve(inv, speech::speech_error_word(speech::SpeechErrorCode::unavailable));
    auto player = speech::reader_player_get_or_create(*inv.app, speech, *host);
    if (!player) return ipc::resolve(inv, speech::speech_error_word(speech::SpeechErrorCode::unavailable));
    ipc::App& app = *inv.app;
    const std::string label = inv.window;
    auto outcome = ipc::run_blocking([&]() -> tl::expected<void, speech::PlaybackError> {
      std::lock_guard reader(speech.reader_lock);
      std::optional<std::string> previous;
      bool changed = false;
      {
        std::lock_guard owner(speech.owner->mutex);
        changed = speech.owner->label != label;
        previous = speech.owner->label;
      }
      if (changed) {
        player->playback().stop();
        {
          std::lock_guard owner(speech.owner->mutex);
          speech.owner->label = label;
        }
        if (previous) speech::speech_event_send(app, *previous, speech::SpeechEvent{speech::SpeechEvent::stopped});
      }
      return player->playback().enqueue(player->threads_running(), std::move(*sentences), *replace || changed,
                                        *settings);
    });
    if (!outcome) return ipc::reject(inv, outcome.error());
    if (*outcome) return ipc::resolve(inv, nullptr);
    ipc::resolve(inv, speech::speech_error_word(speech::speech_error_of(outcome->error())));
  });
}

struct Control {
  std::string kind;
  float value = 1.0f;
  std::optional<std::string> id;
};

tl::expected<Control, std::string> control_arg(const Invocation& inv) {
  auto value = ipc::arg<Json>(inv, "control");
  if (!value) return tl::unexpected(value.error());
  const auto bad = [&](std::string_view why) {
    return tl::unexpected(fmt::format("invalid args `control` for command `{}`: {}", inv.name, why));
  };
  if (!value->is_object()) return bad("invalid type: expected internally tagged enum SpeechControl");
  auto kind = value->find("kind");
  if (kind == value->end()) return bad("missing field `kind`");
  if (!kind->is_string()) return bad("invalid type: expected a string");
  Control c{kind->get<std::string>()};
  static const std::set<std::string> known = {"pause", "resume", "stop", "next", "previous", "speed", "voice"};
  if (!known.count(c.kind))
    return bad(
        fmt::format("unknown variant `{}`, expected one of `pause`, `resume`, `stop`, `next`, `previous`, "
                    "`speed`, `voice`",
                    c.kind));
  if (c.kind == "speed") {
    auto v = value->find("value");
    if (v == value->end()) return bad("missing field `value`");
    if (!v->is_number()) return bad("invalid type: expected f32");
    c.value = static_cast<float>(v->get<double>());
  }
  if (c.kind == "voice") {
    auto id = value->find("id");
    if (id != value->end() && !id->is_null()) {
      if (!id->is_string()) return bad("invalid type: expected a string");
      c.id = id->get<std::string>();
    }
  }
  return c;
}

void reader_speech_control(Invocation&& call) {
  ipc::run_async(std::move(call), [](Invocation&& inv) {
    auto control = control_arg(inv);
    if (!control) return ipc::reject_text(inv, control.error());
    auto session = reader_window_book_session(inv);
    if (!session) return ipc::reject(inv, session.error());
    auto state = ipc::managed_state<speech::SpeechState>(inv, "speech");
    if (!state) return ipc::reject_text(inv, state.error());
    speech::SpeechState& speech = **state;
    const std::string label = inv.window;
    auto done = ipc::run_blocking([&] {
      std::lock_guard reader(speech.reader_lock);
      auto player = speech::reader_player_for_window(speech, label);
      if (!player) return;
      auto& p = player->playback();
      const std::string& k = control->kind;
      if (k == "pause")
        p.pause();
      else if (k == "resume")
        p.resume();
      else if (k == "stop")
        p.stop();
      else if (k == "next")
        p.next();
      else if (k == "previous")
        p.previous();
      else if (k == "speed")
        p.set_speed(control->value);
      else if (k == "voice")
        p.set_voice(control->id);
    });
    if (!done) return ipc::reject(inv, done.error());
    ipc::resolve(inv, nullptr);
  });
}

void reader_speech_voices(Invocation&& call) {
  ipc::run_async(std::move(call), [](Invocation&& inv) {
    auto session = reader_window_book_session(inv);
    if (!session) return ipc::reject(inv, session.error());
    auto state = ipc::managed_state<speech::SpeechState>(inv, "speech");
    if (!state) return ipc::reject_text(inv, state.error());
    auto list = speech::voice_list_build(**state);
    if (!list) return ipc::reject(inv, list.error());
    ipc::resolve(inv, Json::parse(speech::voice_list_json(*list)));
  });
}

// ---- fonts ----

void reader_fonts_list(Invocation&& call) {
  ipc::run_async(std::move(call), [](Invocation&& inv) {
    auto session = reader_window_book_session(inv);
    if (!session) return ipc::reject(inv, session.error());
    auto list = ipc::run_blocking([dir = data_dir(inv)] { return fonts::fonts_available(dir); });
    if (!list) return ipc::reject(inv, list.error());
    resolve_ordered(inv, fonts::fonts_list_json(*list));
  });
}

void reader_font_import(Invocation&& call) {
  ipc::run_async(std::move(call), [](Invocation&& inv) {
    auto filter = ipc::arg<std::string>(inv, "filter");
    if (!filter) return ipc::reject_text(inv, filter.error());
    auto session = reader_window_book_session(inv);
    if (!session) return ipc::reject(inv, session.error());
    if (!fonts::ui_label_check(*filter)) return ipc::reject(inv, invalid_dialog_text());
    ipc::App& app = *inv.app;
    auto outcome = ipc::run_blocking([&app, label = inv.window, dir = data_dir(inv)] {
      const auto chosen = app.shell().choose_files(label, false, {"ttf", "otf", "woff2"});
      if (chosen.empty()) return fonts::FontImportOutcome{std::nullopt, std::nullopt, fonts::fonts_imported_list(dir)};
      auto path = ipc::local_path_of_location(chosen.front());
      if (!path)
        return fonts::FontImportOutcome{std::nullopt, fonts::FontImportError::unreadable,
                                        fonts::fonts_imported_list(dir)};
      return fonts::font_import_file(dir, *path);
    });
    if (!outcome) return ipc::reject(inv, outcome.error());
    resolve_ordered(inv, fonts::import_outcome_json(*outcome));
  });
}

void reader_font_remove(Invocation&& call) {
  ipc::run_async(std::move(call), [](Invocation&& inv) {
    auto id = ipc::arg<std::string>(inv, "id");
    if (!id) return ipc::reject_text(inv, id.error());
    auto session = reader_window_book_session(inv);
    if (!session) return ipc::reject(inv, session.error());
    if (!fonts::font_id_valid(*id)) return ipc::reject(inv, ipc::invalid_request("invalid font id"));
    auto list = ipc::run_blocking([dir = data_dir(inv), id = *id] { return fonts::font_remove(dir, id); });
    if (!list) return ipc::reject(inv, list.error());
    resolve_ordered(inv, fonts::imported_list_json(*list));
  });
}

// ---- look-up ----

void reader_lookup(Invocation&& call) {
  ipc::run_async(std::move(call), [](Invocation&& inv) {
    auto text = ipc::arg<std::string>(inv, "term");
    if (!text) return ipc::reject_text(inv, text.error());
    auto session = reader_window_book_session(inv);
    if (!session) return ipc::reject(inv, session.error());
    auto term = lookup_term_clean(*text);
    if (!term) return ipc::reject(inv, ipc::invalid_request("invalid lookup term"));
    auto definition = ipc::run_blocking([t = *term]() -> std::optional<std::string> {
      auto found = platform::dictionary_define(lookup_term_clean(t).value_or(t));
      return found ? definition_clean(*found) : std::nullopt;
    });
    if (!definition) return ipc::reject(inv, definition.error());
    nlohmann::ordered_json answer;
    answer["status"] = *definition ? "found" : "not_found";
    answer["term"] = *term;
    if (*definition) answer["definition"] = **definition;
    resolve_ordered(inv, answer);
  });
}

// ---- outside links ----

// Windows showing a link confirmation now; one at a time per window.
std::mutex g_prompts_mutex;
std::set<std::string> g_prompts;

bool prompt_begin(const std::string& label) {
  std::lock_guard lock(g_prompts_mutex);
  return g_prompts.insert(label).second;
}

void prompt_end(const std::string& label) {
  std::lock_guard lock(g_prompts_mutex);
  g_prompts.erase(label);
}

void reader_open_external(Invocation&& call) {
  ipc::run_async(std::move(call), [](Invocation&& inv) {
    auto url = ipc::arg<std::string>(inv, "url");
    if (!url) return ipc::reject_text(inv, url.error());
    auto prompt = ipc::arg<Json>(inv, "prompt");
    if (!prompt) return ipc::reject_text(inv, prompt.error());
    std::array<std::string, 4> texts;
    const std::array<const char*, 4> keys = {"title", "message", "openLabel", "cancelLabel"};
    for (std::size_t i = 0; i < keys.size(); ++i) {
      if (!prompt->is_object() || !prompt->contains(keys[i]) || !(*prompt)[keys[i]].is_string())
        return ipc::reject_text(
            inv, fmt::format("invalid args `prompt` for command `{}`: missing field `{}`", inv.name, keys[i]));
      texts[i] = (*prompt)[keys[i]].get<std::string>();
    }
    auto session = reader_tool_session(inv);
    if (!session) return ipc::reject(inv, session.error());
    auto link = external_link_check(*url);
    if (!link)
      return ipc::reject(
          inv, IpcError{IpcErrorCode::invalid_request, "link refused", ipc::IpcErrorDetail::ReaderLinkRefused});
    for (auto& t : texts) {
      auto checked = fonts::ui_label_check(t);
      if (!checked) return ipc::reject(inv, invalid_dialog_text());
      t = *checked;
    }
    if (texts[2] == texts[3]) return ipc::reject(inv, invalid_dialog_text());
    const std::string label = inv.window;
    if (!prompt_begin(label)) return ipc::resolve(inv, false);
    ipc::App& app = *inv.app;
    auto answer = ipc::run_blocking([&] { return app.shell().confirm(label, texts[0], texts[1] + "\n\n" + *link); });
    tl::expected<bool, IpcError> result = false;
    if (!answer) {
      result = tl::unexpected(answer.error());
    } else if (!*answer) {
      result = tl::unexpected(ipc::internal_error("no dialog can be shown"));
    } else if (**answer) {
      auto opened = platform::open_uri_default(*link);
      result =
          opened ? tl::expected<bool, IpcError>(true) : tl::unexpected(ipc::internal_error(opened.error().message));
    }
    prompt_end(label);
    if (!result) return ipc::reject(inv, result.error());
    ipc::resolve(inv, *result);
  });
}

// ---- the book file and the settings ----

void reader_open_system(Invocation&& call) {
  ipc::run_async(std::move(call), [](Invocation&& inv) {
    auto session = reader_tool_session(inv);
    if (!session) return ipc::reject(inv, session.error());
    auto done = flatten(ipc::run_blocking([path = (*session)->canonical_path]() -> tl::expected<void, IpcError> {
      std::error_code ec;
      if (!fs::is_regular_file(path, ec))
        return tl::unexpected(IpcError{IpcErrorCode::not_found, "book file gone", ipc::IpcErrorDetail::ReaderNotFound});
      (void)fs::status(path, ec);
      if (ec) return tl::unexpected(ipc::internal_error(ec.message()));
      auto opened = platform::open_file_default(path.string());
      if (!opened) return tl::unexpected(ipc::internal_error(opened.error().message));
      return {};
    }));
    ipc::answer(inv, done);
  });
}

// Shows the settings window if it is still hidden 5 seconds after it was
// made (its page never finished loading); never moves or focuses it.
void settings_window_show_fallback(ipc::App& app) {
  std::this_thread::sleep_for(std::chrono::seconds(5));
  auto visible = app.shell().is_visible("settings");
  if (!visible || *visible) return;
  app.shell().show_window("settings");
}

tl::expected<void, IpcError> settings_window_show(ipc::App& app, const fs::path& dir, const std::string& title,
                                                  settings::SettingsSection section) {
  if (title.size() > 200) return tl::unexpected(ipc::invalid_request("title too long"));
  auto saved = flatten(ipc::run_blocking([&]() -> tl::expected<void, IpcError> {
    settings::AppSettings s = settings::settings_load(dir);
    s.prefs.last_section = section;
    if (auto w = settings::settings_save(dir, s); !w) return tl::unexpected(ipc::ipc_error_from_library(w.error()));
    return {};
  }));
  if (!saved) return saved;
  const bool created = !app.shell().has_window("settings");
  if (!app.shell().open_window("settings"))
    return tl::unexpected(ipc::internal_error("the settings window could not be opened"));
  if (created) std::thread([&app] { settings_window_show_fallback(app); }).detach();
  return {};
}

void reader_open_voice_settings(Invocation&& call) {
  ipc::run_async(std::move(call), [](Invocation&& inv) {
    auto title = ipc::arg<std::string>(inv, "title");
    if (!title) return ipc::reject_text(inv, title.error());
    auto session = reader_window_book_session(inv);
    if (!session) return ipc::reject(inv, session.error());
    ipc::answer(inv, settings_window_show(*inv.app, data_dir(inv), *title, settings::SettingsSection::voices));
  });
}

void reader_open_speech_settings(Invocation&& call) {
  ipc::run_async(std::move(call), [](Invocation&& inv) {
    auto session = reader_window_book_session(inv);
    if (!session) return ipc::reject(inv, session.error());
    ipc::reject(inv, ipc::invalid_request("no speech settings page to open on this system"));
  });
}

constexpr std::array kToolCommandsRows = {
    ipc::CommandRow{"reader_open_external", ipc::CommandKind::async, reader_open_external},
    ipc::CommandRow{"reader_open_system", ipc::CommandKind::async, reader_open_system},
    ipc::CommandRow{"reader_lookup", ipc::CommandKind::async, reader_lookup},
    ipc::CommandRow{"reader_fonts_list", ipc::CommandKind::async, reader_fonts_list},
    ipc::CommandRow{"reader_font_import", ipc::CommandKind::async, reader_font_import},
    ipc::CommandRow{"reader_font_remove", ipc::CommandKind::async, reader_font_remove},
    ipc::CommandRow{"reader_speech_voices", ipc::CommandKind::async, reader_speech_voices},
    ipc::CommandRow{"reader_speech_queue", ipc::CommandKind::async, reader_speech_queue},
    ipc::CommandRow{"reader_speech_control", ipc::CommandKind::async, reader_speech_control},
    ipc::CommandRow{"reader_open_voice_settings", ipc::CommandKind::async, reader_open_voice_settings},
    ipc::CommandRow{"reader_open_speech_settings", ipc::CommandKind::async, reader_open_speech_settings},
};

}  // namespace

std::span<const ipc::CommandRow> reader_tool_command_rows() { return kToolCommandsRows; }

}  // namespace tarno::app::reader
