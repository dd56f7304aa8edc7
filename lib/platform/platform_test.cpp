#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/app_pages.h"
#include "platform/headless_shell.h"
#include "platform/page_bridge.h"

namespace tarno::platform {
namespace {

using Json = nlohmann::json;

TEST(WindowLabels, PagesByLabel) {
  struct Case {
    const char* name;
    std::string label;
    const char* asset;  // nullptr: no window kind
    const char* title;
  };
  const std::string hex32 = "0123456789abcdef0123456789abcdef";
  const std::vector<Case> cases = {
      {"main", "main", "index.html", "Tarno Books"},
      {"settings", "settings", "settings.html", "Settings"},
      {"reader", "reader-" + hex32, "reader.html", "Tarno Books Reader"},
      {"reader upper-case hex", "reader-0123456789ABCDEF0123456789abcdef", nullptr, nullptr},
      {"reader 31 digits", "reader-" + hex32.substr(1), nullptr, nullptr},
      {"reader 33 digits", "reader-" + hex32 + "0", nullptr, nullptr},
      {"reader non-hex", "reader-0123456789abcdef0123456789abcdeg", nullptr, nullptr},
      {"main with a blank", "main ", nullptr, nullptr},
      {"capital Main", "Main", nullptr, nullptr},
      {"empty", "", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto page = page_for_label(c.label);
    ASSERT_EQ(page.has_value(), c.asset != nullptr);
    if (!page) continue;
    EXPECT_EQ(page->asset, c.asset);
    EXPECT_EQ(page->title, c.title);
  }
}

TEST(AppPages, ContentPolicy) {
  std::string policy = shell_content_policy();
  EXPECT_EQ(policy.size(), 433u);
  EXPECT_NE(policy.find("script-src 'self';"), std::string::npos);
  EXPECT_NE(policy.find("object-src 'none'"), std::string::npos);
  EXPECT_TRUE(policy.ends_with("frame-ancestors tarno://localhost http://tarno.localhost"));
}

TEST(AppPages, AssetPathOfAddress) {
  struct Case {
    const char* name;
    const char* uri;
    const char* path;  // nullptr: refused
  };
  const std::vector<Case> cases = {
      {"root", "tarno://localhost/", "index.html"},
      {"origin alone", "tarno://localhost", "index.html"},
      {"page", "tarno://localhost/settings.html", "settings.html"},
      {"asset", "tarno://localhost/assets/index-1a2B.js", "assets/index-1a2B.js"},
      {"query and fragment dropped", "tarno://localhost/reader.html?lang=ru#top", "reader.html"},
      {"escaped blank", "tarno://localhost/assets/a%20b.css", "assets/a b.css"},
      {"parent segment", "tarno://localhost/../secret", nullptr},
      {"escaped parent", "tarno://localhost/assets/%2e%2e/%2E%2E/etc/passwd", nullptr},
      {"escaped slash into parent", "tarno://localhost/assets%2f..%2fx", nullptr},
      {"dot segment", "tarno://localhost/./index.html", nullptr},
      {"doubled slash", "tarno://localhost//etc/passwd", nullptr},
      {"trailing slash", "tarno://localhost/assets/", nullptr},
      {"backslash", "tarno://localhost/assets\\..\\x", nullptr},
      {"escaped NUL", "tarno://localhost/index.html%00.png", nullptr},
      {"broken escape", "tarno://localhost/a%2", nullptr},
      {"non-hex escape", "tarno://localhost/a%zz", nullptr},
      {"other host", "tarno://evil/index.html", nullptr},
      {"host prefix trick", "tarno://localhost.evil/index.html", nullptr},
      {"other scheme", "tabook://localhost/index.html", nullptr},
      {"empty", "", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto path = asset_path_for(c.uri);
    if (c.path == nullptr) {
      ASSERT_FALSE(path.has_value()) << *path;
      EXPECT_EQ(path.error().code, "platform.asset_path");
    } else {
      ASSERT_TRUE(path.has_value()) << path.error().message;
      EXPECT_EQ(*path, c.path);
    }
  }
}

TEST(AppPages, ScriptsAndPagesGetTheirTypes) {
  EXPECT_EQ(mime_type_for("assets/index-1.js"), "text/javascript");
  EXPECT_EQ(mime_type_for("index.html"), "text/html");
  EXPECT_EQ(mime_type_for("fonts/inter.woff2"), "font/woff2");
  EXPECT_EQ(mime_type_for("LICENSE"), "application/octet-stream");
}

TEST(PageBridge, ReadsOnlyCallsCarryingTheSecret) {
  const std::string secret(64, 'a');
  struct Case {
    const char* name;
    std::string message;
    const char* error;  // nullptr: accepted
    const char* call_name;
    Json args;
  };
  const std::vector<Case> cases = {
      {"call", R"({"secret":")" + secret + R"(","name":"get_app_info","args":{"x":1}})", nullptr, "get_app_info",
       Json{{"x", 1}}},
      {"no args", R"({"secret":")" + secret + R"(","name":"app_quit"})", nullptr, "app_quit", Json::object()},
      {"args not an object are passed on", R"({"secret":")" + secret + R"(","name":"a_cmd","args":[1]})", nullptr,
       "a_cmd", Json::array({1})},
      {"no secret", R"({"name":"get_app_info","args":{}})", "platform.bridge_refused", nullptr, {}},
      {"wrong secret",
       R"({"secret":")" + std::string(64, 'b') + R"(","name":"x"})",
       "platform.bridge_refused",
       nullptr,
       {}},
      {"secret prefix", R"({"secret":"aaaa","name":"x"})", "platform.bridge_refused", nullptr, {}},
      {"empty secret", R"({"secret":"","name":"x"})", "platform.bridge_refused", nullptr, {}},
      {"secret not text", R"({"secret":1,"name":"x"})", "platform.bridge_refused", nullptr, {}},
      {"name not text", R"({"secret":")" + secret + R"(","name":5})", "platform.bridge_malformed", nullptr, {}},
      {"not JSON", "get_app_info", "platform.bridge_malformed", nullptr, {}},
      {"not an object", R"(["get_app_info"])", "platform.bridge_malformed", nullptr, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto call = read_page_call(c.message, secret);
    if (c.error) {
      ASSERT_FALSE(call.has_value());
      EXPECT_EQ(call.error().code, c.error);
    } else {
      ASSERT_TRUE(call.has_value()) << call.error().message;
      EXPECT_EQ(call->name, c.call_name);
      EXPECT_EQ(call->args, c.args);
    }
  }
  // A web view without a secret accepts nothing, not even an empty one.
  EXPECT_FALSE(read_page_call(R"({"secret":"","name":"x"})", "").has_value());
}

TEST(PageBridge, RawCallsCarryBytesAndHeaders) {
  const std::string secret(64, 'a');
  auto message = [&](const std::string& rest) {
    return R"({"secret":")" + secret + R"(","name":"books_cover_set",)" + rest + "}";
  };
  struct Case {
    const char* name;
    std::string message;
    const char* error;
    std::string bytes;
  };
  const std::vector<Case> cases = {
      {"bytes with padding", message(R"("raw":"/9j/AA==","headers":{"x-tb-book":"42"})"), nullptr,
       std::string("\xFF\xD8\xFF\x00", 4)},
      {"no padding needed", message(R"("raw":"QUJD")"), nullptr, "ABC"},
      {"empty body", message(R"("raw":"")"), nullptr, ""},
      {"not Base64", message(R"("raw":"%%%%")"), "platform.bridge_malformed", ""},
      {"bad length", message(R"("raw":"QUJ")"), "platform.bridge_malformed", ""},
      {"raw not text", message(R"("raw":[1,2])"), "platform.bridge_malformed", ""},
      {"header not text", message(R"("raw":"QUJD","headers":{"x-tb-book":42})"), "platform.bridge_malformed", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto call = read_page_call(c.message, secret);
    if (c.error) {
      ASSERT_FALSE(call.has_value());
      EXPECT_EQ(call.error().code, c.error);
      continue;
    }
    ASSERT_TRUE(call.has_value()) << call.error().message;
    ASSERT_TRUE(call->raw.has_value());
    EXPECT_EQ(*call->raw, c.bytes);
  }
  auto with_header = read_page_call(cases[0].message, secret);
  ASSERT_TRUE(with_header.has_value());
  ASSERT_EQ(with_header->headers.size(), 1u);
  EXPECT_EQ(with_header->headers[0], (std::pair<std::string, std::string>{"x-tb-book", "42"}));
  auto plain = read_page_call(R"({"secret":")" + secret + R"(","name":"x"})", secret);
  EXPECT_FALSE(plain->raw.has_value());
}

TEST(PageBridge, SecretsAreFreshAndScriptHoldsOnlyPlainTokens) {
  auto a = make_bridge_secret();
  auto b = make_bridge_secret();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->size(), 64u);
  EXPECT_NE(*a, *b);
  std::string script = bridge_script(*a, "main");
  EXPECT_NE(script.find(*a), std::string::npos);
  EXPECT_NE(script.find("label: \"main\""), std::string::npos);
  EXPECT_NE(script.find("window.top !== window"), std::string::npos);
  // Anything but a plain token is left out rather than pasted into the script.
  std::string hostile = bridge_script("x\";alert(1)//", "main\"+1");
  EXPECT_EQ(hostile.find("alert(1)"), std::string::npos);
  EXPECT_EQ(hostile.find("main\"+1"), std::string::npos);
}

TEST(PageBridge, AnswersAndNames) {
  EXPECT_EQ(command_not_found_text("reader_selftest_report"), "Command reader_selftest_report not found");
  EXPECT_TRUE(is_shell_call("plugin:dialog|open"));
  EXPECT_FALSE(is_shell_call("plugin"));
  EXPECT_FALSE(is_shell_call("get_app_info"));
  EXPECT_EQ(Json::parse(answer_text(true, Json{{"version", "2.4.0"}})),
            (Json{{"ok", true}, {"value", {{"version", "2.4.0"}}}}));
  EXPECT_EQ(Json::parse(answer_text(false, "Command x not found")),
            (Json{{"ok", false}, {"value", "Command x not found"}}));
  // Invalid UTF-8 in a value must not stop the answer from reaching the page.
  EXPECT_NO_THROW((void)answer_text(true, std::string("\xff\xfe")));
}

TEST(PageBridge, EventScriptCarriesOnlyJson) {
  struct Case {
    const char* name;
    const char* envelope;
    bool ok;
  };
  const std::vector<Case> cases = {
      {"event with payload", R"({"event":"books-changed","payload":{"ids":[1]}})", true},
      {"event without payload", R"({"event":"addons-updates"})", true},
      {"script instead of JSON", R"({"event":"x"});alert(1);({)", false},
      {"event not text", R"({"event":1,"payload":null})", false},
      {"no event", R"({"payload":null})", false},
      {"array", R"([1,2])", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto script = event_script(c.envelope);
    ASSERT_EQ(script.has_value(), c.ok);
    if (!c.ok) {
      EXPECT_EQ(script.error().code, "platform.bad_envelope");
      continue;
    }
    EXPECT_TRUE(script->starts_with("window.__TARNO_IPC__ && window.__TARNO_IPC__.deliver({"));
  }
  // Line separators are escaped so that no older script engine ends the line.
  auto script = event_script("{\"event\":\"x\",\"payload\":\"a\xE2\x80\xA8</script>\"}");
  ASSERT_TRUE(script.has_value());
  EXPECT_NE(script->find("\\u2028"), std::string::npos);
}

TEST(HeadlessShell, RecordsAndAnswers) {
  HeadlessShell shell;
  EXPECT_FALSE(shell.emit_to("main", R"({"event":"x"})"));
  EXPECT_FALSE(shell.is_maximized("main").has_value());
  shell.set_window("main", {.maximized = true, .focused = false, .minimized = true, .visible = false});
  EXPECT_TRUE(shell.emit_to("main", R"({"event":"x"})"));
  EXPECT_FALSE(shell.emit_to("settings", R"({"event":"x"})"));
  EXPECT_EQ(shell.emitted(), (std::vector<HeadlessShell::Emitted>{{"main", R"({"event":"x"})"}}));
  EXPECT_EQ(shell.is_maximized("main"), true);
  EXPECT_EQ(shell.is_minimized("main"), true);
  shell.show_main_window();
  EXPECT_EQ(shell.is_minimized("main"), false);
  EXPECT_EQ(shell.is_focused("main"), true);
  EXPECT_EQ(shell.show_main_window_calls(), 1);

  EXPECT_TRUE(shell.open_window("settings"));
  EXPECT_FALSE(shell.open_window("nonsense"));
  EXPECT_TRUE(shell.has_window("settings"));
  EXPECT_EQ(shell.opened_windows(), std::vector<std::string>{"settings"});

  shell.request_exit(3);
  EXPECT_EQ(shell.exit_requests(), std::vector<int>{3});

  EXPECT_FALSE(shell.choose_folder("main").has_value());
  shell.set_folder_answer("/books");
  EXPECT_EQ(shell.choose_folder("main"), "/books");
  shell.set_files_answer({"/a.epub", "/b.pdf"});
  EXPECT_EQ(shell.choose_files("main", false, {"epub"}), std::vector<std::string>{"/a.epub"});
  EXPECT_EQ(shell.choose_files("main", true, {}).size(), 2u);

  EXPECT_TRUE(shell.show_in_file_manager("/data").has_value());
  shell.set_file_manager_answer(base::fail("platform.file_manager", "no file manager"));
  EXPECT_EQ(shell.show_in_file_manager("/data").error().code, "platform.file_manager");
  EXPECT_EQ(shell.shown_in_file_manager().size(), 2u);
}

}  // namespace
TEST(Navigation, OnlyOurPagesAndBookContent) {
  struct Case {
    std::string_view uri;
    bool allowed;
  };
  const Case cases[] = {
      {"tarno://localhost/reader.html", true},
      {"tabook://localhost/0123/OEBPS/a.xhtml", true},
      {"about:blank", true},
      {"blob:tabook://localhost/1-2", true},
      {"tarno://localhost:8080/reader.html", false},
      {"tarno://localhostevil/x", false},
      {"tarno://evil/x", false},
      {"http://example.org/", false},
      {"https://tarno.localhost/", false},
      {"javascript:alert(1)", false},
      {"file:///etc/passwd", false},
      {"data:text/html,<script>x</script>", false},
      {"blob:https://evil.example/1", false},
  };
  for (const Case& c : cases) EXPECT_EQ(navigation_allowed(c.uri), c.allowed) << c.uri;
}

}  // namespace tarno::platform
