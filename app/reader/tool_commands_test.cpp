#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <unistd.h>

#include "app/ipc/app.h"
#include "app/ipc/app_state.h"
#include "app/ipc/recording_shell.h"
#include "app/ipc/test_support.h"
#include "app/reader/links.h"
#include "app/reader/lookup.h"
#include "app/reader/schemes.h"
#include "app/reader/state.h"
#include "app/reader/tool_commands.h"
#include "app/speech/state.h"
#include "bookserve/reader_book.h"

namespace tarno::app::reader {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using namespace std::chrono_literals;

const std::string kA = "reader-" + std::string(32, 'a');
const std::string kB = "reader-" + std::string(32, 'b');
const std::string kEmpty = "reader-" + std::string(32, 'c');

// Records page scripts and answers the confirmation from a field.
class ToolShell : public ipc::RecordingShell {
 public:
  std::optional<bool> confirm_answer = false;
  std::vector<std::pair<std::string, std::string>> scripts;
  std::vector<std::string> confirm_texts;
  bool run_page_script(std::string_view label, const std::string& script) override {
    return locked([&] {
      scripts.emplace_back(label, script);
      return true;
    });
  }
  std::optional<bool> confirm(std::string_view, const std::string& title, const std::string& text) override {
    return locked([&] {
      confirm_texts.push_back(title + "|" + text);
      return confirm_answer;
    });
  }
  std::vector<std::string> scripts_for(const std::string& label) {
    return locked([&] {
      std::vector<std::string> out;
      for (const auto& [l, s] : scripts)
        if (l == label) out.push_back(s);
      return out;
    });
  }
};

class SilentVoices final : public platform::SystemVoices {
 public:
  base::Result<std::vector<platform::SystemVoiceInfo>> list() override {
    return std::vector<platform::SystemVoiceInfo>{{"gmw/en", "English", "en", 0}};
  }
  base::Result<platform::Audio> render(const platform::RenderRequest& r, const std::atomic<bool>&) override {
    return platform::Audio{std::vector<std::int16_t>(r.text.size() * 10, 0), 1000};
  }
};

struct Fixture {
  fs::path dir = fs::temp_directory_path() / ("tb-tools-" + std::to_string(::getpid()));
  ToolShell shell;
  ipc::App app{shell};
  Fixture() {
    fs::remove_all(dir);
    fs::create_directories(dir);
    auto reader = std::make_shared<ReaderState>();
    app.states().add(reader);
    auto state = std::make_shared<ipc::AppState>();
    state->data_dir = dir / "data";
    app.states().add(state);
    auto speech = std::make_shared<speech::SpeechState>();
    speech->make_voices = [] {
      return base::Result<std::shared_ptr<platform::SystemVoices>>(std::make_shared<SilentVoices>());
    };
    speech->open_output = [](int rate) -> base::Result<std::unique_ptr<platform::AudioOutput>> {
      return platform::silent_audio_output(rate, 1.0);
    };
    app.states().add(speech);
    std::ofstream(dir / "book.epub") << "not read here";
    for (const auto& label : {kA, kB, kEmpty}) {
      auto s = std::make_shared<ReaderSession>();
      s->canonical_path = dir / "book.epub";
      if (label != kEmpty) s->book = std::shared_ptr<const bookserve::ReaderBook>();
      reader_session_insert(*reader, label.substr(7), s);
      shell.windows.insert(label);
    }
  }
  ~Fixture() { fs::remove_all(dir); }
  ipc::Answer call(const std::string& window, const std::string& name, Json body = Json::object()) {
    for (const auto& row : reader_tool_command_rows()) {
      if (row.name != name) continue;
      ipc::TestCall c(&app, window, name, std::move(body));
      row.entry(std::move(c.inv));
      return c.answer.get();
    }
    ADD_FAILURE() << "no command " << name;
    return {};
  }
};

// A one-element array (an initializer list of one array would be copied, not wrapped).
Json one(Json element) {
  Json list = Json::array();
  list.push_back(std::move(element));
  return list;
}

std::string message_of(const ipc::Answer& a) {
  return a.value.is_object() ? a.value.value("message", "") : a.value.dump();
}

TEST(ReaderTools, CallersAreChecked) {
  Fixture f;
  const std::vector<std::pair<std::string, Json>> commands = {
      {"reader_fonts_list", Json::object()},
      {"reader_font_remove", {{"id", "0123456789abcdef"}}},
      {"reader_lookup", {{"term", "word"}}},
      {"reader_speech_voices", Json::object()},
      {"reader_speech_queue", {{"sentences", Json::array()}, {"replace", true}, {"settings", nullptr}}},
      {"reader_speech_control", {{"control", {{"kind", "pause"}}}}},
      {"reader_open_voice_settings", {{"title", "Settings"}}},
      {"reader_open_speech_settings", Json::object()},
      {"reader_open_system", Json::object()},
  };
  for (const auto& [name, body] : commands) {
    SCOPED_TRACE(name);
    auto main = f.call("main", name, body);
    EXPECT_FALSE(main.ok);
    EXPECT_EQ(message_of(main), "not a reader window");
    auto unknown = f.call("reader-" + std::string(32, 'd'), name, body);
    EXPECT_EQ(message_of(unknown), "no open book for this window");
    EXPECT_EQ(unknown.value.value("detail", ""), "reader_session_unknown");
    if (name != "reader_open_system") {
      EXPECT_EQ(message_of(f.call(kEmpty, name, body)), "no open book");
    }
  }
  // The book file of a window whose book did not open can still be opened elsewhere;
  // a missing file is "book file gone".
  fs::remove(f.dir / "book.epub");
  auto gone = f.call(kEmpty, "reader_open_system");
  EXPECT_EQ(message_of(gone), "book file gone");
  EXPECT_EQ(gone.value.value("detail", ""), "reader_not_found");
  EXPECT_EQ(message_of(f.call(kA, "reader_open_speech_settings")), "no speech settings page to open on this system");
}

TEST(ReaderTools, FontCommands) {
  Fixture f;
  for (const char* bad : {"ABC", "0123456789ABCDEF"})
    EXPECT_EQ(message_of(f.call(kA, "reader_font_remove", {{"id", bad}})), "invalid font id");
  auto removed = f.call(kA, "reader_font_remove", {{"id", "0123456789abcdef"}});
  ASSERT_TRUE(removed.ok);
  EXPECT_EQ(removed.value, Json::array());
  auto list = f.call(kA, "reader_fonts_list");
  ASSERT_TRUE(list.ok);
  EXPECT_TRUE(list.value["system"].is_array());
  EXPECT_EQ(list.value["imported"], Json::array());
  EXPECT_EQ(message_of(f.call(kA, "reader_font_import", {{"filter", "   "}})), "invalid dialog text");
  auto cancelled = f.call(kA, "reader_font_import", {{"filter", " Font files "}});
  ASSERT_TRUE(cancelled.ok);
  EXPECT_EQ(cancelled.value.dump(), R"({"imported":[]})");
  EXPECT_FALSE(f.call(kA, "reader_font_import", Json::object()).ok);
}

TEST(ReaderTools, ImportedFontsServedToTheirReaderWindow) {
  Fixture f;
  const fs::path data = f.dir / "data";
  fs::create_directories(data / "fonts");
  std::string ttf("\0\1\0\0\0\1", 6);
  ttf.resize(28, '\0');
  std::ofstream(data / "fonts" / "0123456789abcdef.ttf", std::ios::binary) << ttf;
  std::ofstream(data / "fonts" / "index.json")
      << R"({"version":1,"fonts":[{"id":"0123456789abcdef","name":"X","format":"ttf","sizeBytes":28}]})";
  const std::string base = "tabook://localhost/" + kA.substr(7) + "/__tarno_font__/";
  auto served = reader_book_answer(f.app, {"GET", base + "0123456789abcdef", kA, {}});
  EXPECT_EQ(served.status, 200);
  EXPECT_EQ(served.body, ttf);
  EXPECT_EQ(reader_book_answer(f.app, {"GET", base + "fedcba9876543210", kA, {}}).status, 404);
  EXPECT_EQ(reader_book_answer(f.app, {"GET", base + "0123456789abcdef", kB, {}}).status, 404);
}

TEST(ReaderTools, LookupAnswers) {
  Fixture f;
  auto found = f.call(kA, "reader_lookup", {{"term", "\u00AB(word,)\u00BB"}});
  ASSERT_TRUE(found.ok);
  EXPECT_EQ(found.value.dump(), R"({"status":"not_found","term":"word"})");
  EXPECT_EQ(message_of(f.call(kA, "reader_lookup", {{"term", "one two three four"}})), "invalid lookup term");
  EXPECT_FALSE(f.call(kA, "reader_lookup", {{"term", 5}}).ok);
}

TEST(ReaderTools, LookupTermRules) {
  struct Case {
    std::string in;
    std::optional<std::string> out;
  };
  const std::vector<Case> cases = {
      {"\u00ABword,\u00BB", "word"},
      {"(two  words)", "two words"},
      {"-well-being-", "well-being"},
      {"one two three four", std::nullopt},
      {std::string(121, 'a'), std::nullopt},
      {std::string(120, 'a'), std::string(120, 'a')},
      {"a\nb", std::nullopt},
      {"a\tb", "a b"},
      {"...\u200B!", std::nullopt},
      {"hy\u00ADphen", "hyphen"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(lookup_term_clean(c.in), c.out);
  }
  EXPECT_EQ(definition_clean("\n\nline one\r\nline two\r\n\r\n\r\n\r\nend  "), "line one\nline two\n\nend");
  EXPECT_EQ(definition_clean(std::string(2500, 'x'))->size(), 2000u);
  EXPECT_EQ(definition_clean(" \u200B "), std::nullopt);
}

TEST(ReaderTools, LinkRules) {
  struct Case {
    std::string in;
    std::optional<std::string> out;
  };
  const std::string path_2048 = "https://example.com/" + std::string(2048 - 20, 'a');
  const std::vector<Case> cases = {
      {"HTTPS://EXAMPLE.COM", "https://example.com/"},
      {"http://example.com/a?b=c#d", "http://example.com/a?b=c#d"},
      {"mailto:someone@example.com", std::nullopt},
      {"file:///etc/passwd", std::nullopt},
      {"data:text/html,hi", std::nullopt},
      {"ftp://example.com/", std::nullopt},
      {"http://user@example.com/", std::nullopt},
      {"http://user:pw@example.com/", std::nullopt},
      {"http://:pw@example.com/", std::nullopt},
      {"http://exa\tmple.com/", std::nullopt},
      {"http://example.com/\u0085", std::nullopt},
      {path_2048, path_2048},
      {path_2048 + "a", std::nullopt},
      {"not a url", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in.substr(0, 60));
    EXPECT_EQ(external_link_check(c.in), c.out);
  }
}

TEST(ReaderTools, OutsideLinkConfirmation) {
  Fixture f;
  const Json prompt = {
      {"title", "Open link?"}, {"message", " Leave the book? "}, {"openLabel", "Open"}, {"cancelLabel", "Cancel"}};
  auto refused = f.call(kA, "reader_open_external", {{"url", "mailto:x@example.com"}, {"prompt", prompt}});
  EXPECT_EQ(message_of(refused), "link refused");
  EXPECT_EQ(refused.value.value("detail", ""), "reader_link_refused");
  Json same = prompt;
  same["cancelLabel"] = " Open ";
  EXPECT_EQ(message_of(f.call(kA, "reader_open_external", {{"url", "https://example.com"}, {"prompt", same}})),
            "invalid dialog text");
  Json long_title = prompt;
  long_title["title"] = std::string(201, 't');
  EXPECT_EQ(message_of(f.call(kA, "reader_open_external", {{"url", "https://example.com"}, {"prompt", long_title}})),
            "invalid dialog text");
  Json missing = prompt;
  missing.erase("cancelLabel");
  EXPECT_FALSE(f.call(kA, "reader_open_external", {{"url", "https://example.com"}, {"prompt", missing}}).ok);
  // Declined: false, and the dialog showed the trimmed message and the normalised link.
  auto declined = f.call(kA, "reader_open_external", {{"url", "HTTPS://Example.com"}, {"prompt", prompt}});
  ASSERT_TRUE(declined.ok);
  EXPECT_EQ(declined.value, false);
  ASSERT_EQ(f.shell.confirm_texts.size(), 1u);
  EXPECT_EQ(f.shell.confirm_texts[0], "Open link?|Leave the book?\n\nhttps://example.com/");
  // Usable again after the dialog closed.
  EXPECT_EQ(f.call(kA, "reader_open_external", {{"url", "https://example.com"}, {"prompt", prompt}}).value, false);
}

TEST(ReaderTools, QueueOwnershipAndEvents) {
  Fixture f;
  const Json settings = {{"speed", 1.0}};
  auto bad_id = f.call(kA, "reader_speech_queue",
                       {{"sentences", one({{"id", -1}, {"text", "x"}, {"lang", ""}})}, {"replace", true}});
  EXPECT_FALSE(bad_id.ok);
  EXPECT_NE(bad_id.value.get<std::string>().find("invalid args `sentences`"), std::string::npos);
  EXPECT_FALSE(f.call(kA, "reader_speech_queue", {{"sentences", one(Json::array({1, "x"}))}, {"replace", true}}).ok);
  EXPECT_FALSE(f.call(kA, "reader_speech_queue",
                      {{"sentences", Json::array()}, {"replace", true}, {"settings", {{"voice", "v"}}}})
                   .ok);

  // A's first queue: accepted, no "stopped" anywhere; its events go to A.
  auto first = f.call(
      kA, "reader_speech_queue",
      {{"sentences", one(Json::array({1, std::string(300, 'a'), "en"}))}, {"replace", false}, {"settings", settings}});
  ASSERT_TRUE(first.ok) << first.value;
  EXPECT_TRUE(first.value.is_null());
  for (int i = 0; i < 100 && f.shell.scripts_for(kA).empty(); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_FALSE(f.shell.scripts_for(kA).empty());
  EXPECT_EQ(f.shell.scripts_for(kA)[0], R"(window.__taSpeech?.({"kind":"started","id":1}))");

  // B's pause does nothing to A's read-aloud.
  EXPECT_TRUE(f.call(kB, "reader_speech_control", {{"control", {{"kind", "pause"}}}}).value.is_null());
  EXPECT_FALSE(f.call(kB, "reader_speech_control", {{"control", {{"kind", "Pause"}}}}).ok);
  EXPECT_FALSE(f.call(kB, "reader_speech_control", {{"control", {{"kind", "speed"}}}}).ok);

  // B takes over: A is told "stopped", later events go to B.
  auto second = f.call(
      kB, "reader_speech_queue",
      {{"sentences", one({{"id", 2}, {"text", "bb"}, {"lang", "en_US"}})}, {"replace", false}, {"settings", nullptr}});
  ASSERT_TRUE(second.ok);
  auto a_scripts = f.shell.scripts_for(kA);
  ASSERT_GE(a_scripts.size(), 2u);
  EXPECT_EQ(a_scripts.back(), R"(window.__taSpeech?.({"kind":"stopped"}))");
  for (int i = 0; i < 200 && f.shell.scripts_for(kB).size() < 3; ++i) std::this_thread::sleep_for(10ms);
  auto b_scripts = f.shell.scripts_for(kB);
  ASSERT_EQ(b_scripts.size(), 3u);
  EXPECT_EQ(b_scripts[2], R"(window.__taSpeech?.({"kind":"done"}))");

  // A too-long sentence is refused with its word; neural voices find none here.
  auto too_long = f.call(kB, "reader_speech_queue",
                         {{"sentences", one(Json::array({3, std::string(200'001, 'x'), ""}))}, {"replace", true}});
  EXPECT_EQ(too_long.value, "too_long");
  auto voices = f.call(kB, "reader_speech_voices");
  ASSERT_TRUE(voices.ok);
  EXPECT_EQ(voices.value["voices"][0]["id"], "gmw/en");
  EXPECT_TRUE(voices.value["error"].is_null());
  EXPECT_TRUE(f.call(kB, "reader_speech_control", {{"control", {{"kind", "stop"}}}}).value.is_null());
}

TEST(ReaderTools, VoiceSettingsOpener) {
  Fixture f;
  EXPECT_EQ(message_of(f.call(kA, "reader_open_voice_settings", {{"title", std::string(201, 't')}})), "title too long");
  EXPECT_FALSE(fs::exists(f.dir / "data" / "settings.json"));
}

}  // namespace
}  // namespace tarno::app::reader
