#include "app/ipc/command_helpers.h"

#include <cstdint>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "app/ipc/app_state.h"
#include "app/ipc/book_formats.h"
#include "app/ipc/recording_shell.h"
#include "app/ipc/test_support.h"
#include "app/ipc/version.h"

namespace tarno::app::ipc {
namespace {

struct Widget {};

TEST(Arguments, ReadNamedArgumentsWithTheShellTexts) {
  const std::string missing =
      "invalid args `bookId` for command `books_thing`: command books_thing missing required key bookId";
  struct Case {
    const char* name;
    std::variant<Json, std::string> body;
    bool optional;
    const char* expected_value;  // JSON text of the value read; nullptr = error
    std::string error_starts;    // prefix of the error text
  };
  const Case cases[] = {
      {"required present", Json{{"bookId", 7}}, false, "7", ""},
      {"required missing", Json{{"other", 7}}, false, nullptr, missing},
      {"required null", Json{{"bookId", nullptr}}, false, nullptr,
       "invalid args `bookId` for command `books_thing`: [json.exception.type_error"},
      {"wrong type", Json{{"bookId", "seven"}}, false, nullptr,
       "invalid args `bookId` for command `books_thing`: [json.exception.type_error"},
      {"body not an object", Json::array({7}), false, nullptr, missing},
      {"bytes payload", std::string("\x89PNG"), false, nullptr,
       "invalid args `bookId` for command `books_thing`: command books_thing expected a value for key bookId but "
       "the IPC call used a bytes payload"},
      {"key case counts", Json{{"bookid", 7}}, false, nullptr, missing},
      {"optional present", Json{{"bookId", 7}}, true, "7", ""},
      {"optional missing", Json::object(), true, "null", ""},
      {"optional null", Json{{"bookId", nullptr}}, true, "null", ""},
      {"optional wrong type", Json{{"bookId", true}}, true, nullptr,
       "invalid args `bookId` for command `books_thing`: [json.exception.type_error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Invocation inv;
    inv.name = "books_thing";
    inv.body = c.body;
    std::optional<std::string> got, error;
    if (c.optional) {
      auto v = arg_optional<std::int64_t>(inv, "bookId");
      if (v)
        got = *v ? std::to_string(**v) : "null";
      else
        error = v.error();
    } else {
      auto v = arg<std::int64_t>(inv, "bookId");
      if (v)
        got = std::to_string(*v);
      else
        error = v.error();
    }
    if (c.expected_value) {
      ASSERT_TRUE(got.has_value()) << *error;
      EXPECT_EQ(*got, c.expected_value);
    } else {
      ASSERT_TRUE(error.has_value()) << *got;
      EXPECT_EQ(error->rfind(c.error_starts, 0), 0u) << *error;
    }
  }
}

TEST(WindowGuard, AdmitsOnlyTheExactLabel) {
  struct Case {
    const char* window;
    bool main_ok, settings_ok;
  };
  const Case cases[] = {
      {"main", true, false},  {"settings", false, true}, {"reader-0123456789abcdef0123456789abcdef", false, false},
      {"Main", false, false}, {"main ", false, false},   {"", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.window);
    Invocation inv;
    inv.window = c.window;
    auto main = require_main_window(inv);
    auto settings = require_settings_window(inv);
    EXPECT_EQ(main.has_value(), c.main_ok);
    EXPECT_EQ(settings.has_value(), c.settings_ok);
    if (!main) {
      EXPECT_EQ(Json(main.error()).dump(), R"({"code":"invalid_request","message":"main window only"})");
    }
    if (!settings) {
      EXPECT_EQ(Json(settings.error()).dump(), R"({"code":"invalid_request","message":"settings window only"})");
    }
  }
}

TEST(Runtime, BlockingWorkPassesResultsAndTurnsFaultsIntoInternalErrors) {
  auto on_other_thread =
      run_blocking([caller = std::this_thread::get_id()] { return std::this_thread::get_id() != caller; });
  ASSERT_TRUE(on_other_thread.has_value());
  EXPECT_TRUE(*on_other_thread);

  auto own_failure =
      run_blocking([]() -> tl::expected<int, IpcError> { return tl::unexpected(invalid_request("no")); });
  ASSERT_TRUE(own_failure.has_value());  // the function's own result passes through
  EXPECT_EQ(own_failure->error().message, "no");

  auto fault = run_blocking([]() -> int { throw std::runtime_error("disk on fire"); });
  ASSERT_FALSE(fault.has_value());
  EXPECT_EQ(fault.error().code, IpcErrorCode::internal);
  EXPECT_NE(fault.error().message.find("disk on fire"), std::string::npos);
  EXPECT_FALSE(fault.error().detail.has_value());

  bool ran = false;
  auto done = run_blocking([&] { ran = true; });
  EXPECT_TRUE(done.has_value());
  EXPECT_TRUE(ran);
}

TEST(Runtime, AsyncCommandsAnswerExactlyOnceFromTheirTask) {
  RecordingShell shell;
  App app(shell);
  struct Case {
    const char* name;
    void (*body)(Invocation&&);
    bool ok;
    const char* message_contains;
  };
  const Case cases[] = {
      {"answers", [](Invocation&& inv) { resolve(inv, 5); }, true, ""},
      {"throws before answering", [](Invocation&&) { throw std::runtime_error("boom"); }, false, "boom"},
      {"answers then throws",
       [](Invocation&& inv) {
         resolve(inv, 1);
         throw std::runtime_error("late");
       },
       true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestCall call(&app, "main", "some_command");
    auto counter = call.answers;
    // The task holds the only other copy of the responder; its delivery owns
    // `gone`, whose promise is kept when the task has ended and let it go.
    std::promise<void> task_ended;
    auto ended = task_ended.get_future();
    {
      auto gone = std::shared_ptr<void>(nullptr, [&task_ended](void*) { task_ended.set_value(); });
      Responder inner = std::move(call.inv.responder);
      call.inv.responder = Responder([inner, gone](bool ok, Json value) mutable {
        if (ok)
          inner.resolve(std::move(value));
        else
          inner.reject(std::move(value));
      });
    }
    run_async(std::move(call.inv), c.body);
    Answer a = call.answer.get();
    EXPECT_EQ(a.ok, c.ok);
    if (!c.ok) {
      EXPECT_EQ(a.value["code"], "internal");
      EXPECT_NE(a.value["message"].get<std::string>().find(c.message_contains), std::string::npos);
    }
    ASSERT_EQ(ended.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "the task never ended";
    EXPECT_EQ(counter->load(), 1) << "answered again after the task's first answer";
  }
}

TEST(PickFolder, MapsTheChooserAnswer) {
  struct Case {
    const char* name;
    std::optional<std::string> chooser;
    std::optional<std::string> path;  // expected on success
    const char* error;                // expected error message, or nullptr
  };
  const Case cases[] = {
      {"cancelled", std::nullopt, std::nullopt, nullptr},
      {"plain path", "/home/me/Books", "/home/me/Books", nullptr},
      {"file URL decoded", "file:///home/me/My%20Books", "/home/me/My Books", nullptr},
      {"localhost file URL", "file://localhost/srv/b", "/srv/b", nullptr},
      {"web URL", "https://example.org/books", std::nullopt, "URL is not a valid path"},
      {"remote file URL", "file://otherhost/share", std::nullopt, "URL is not a valid path"},
      {"encoded NUL", "file:///tmp/a%00b", std::nullopt, "URL is not a valid path"},
      {"relative text", "Books", std::nullopt, "URL is not a valid path"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingShell shell;
    shell.folder_answer = c.chooser;
    App app(shell);
    Invocation inv;
    inv.app = &app;
    inv.window = "main";
    auto got = pick_folder(inv);
    if (c.error) {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error(), invalid_request(c.error));
    } else {
      ASSERT_TRUE(got.has_value()) << got.error().message;
      EXPECT_EQ(*got, c.path);
    }
  }
}

TEST(StateStore, OneObjectPerTypeFoundByType) {
  StateStore store;
  EXPECT_EQ(store.find<Widget>(), nullptr);
  auto widget = std::make_shared<Widget>();
  store.add(widget);
  EXPECT_EQ(&store.get<Widget>(), widget.get());
  EXPECT_EQ(store.find<Widget>(), widget.get());
  EXPECT_FALSE(store.try_add(std::make_shared<Widget>()));  // the first stays
  EXPECT_EQ(store.find<Widget>(), widget.get());
  EXPECT_EQ(store.find<AppState>(), nullptr);
}

TEST(StateStoreDeathTest, MisuseEndsTheProcess) {
  EXPECT_EXIT(
      {
        StateStore store;
        store.add(std::make_shared<Widget>());
        store.add(std::make_shared<Widget>());
      },
      testing::ExitedWithCode(101), "registered twice");
  EXPECT_DEATH(
      {
        StateStore store;
        (void)store.get<Widget>();
      },
      "state not managed");
}

TEST(Version, FirstRecordedValueStays) {
  std::string before = app_version();
  set_app_version("3.1.4");
  std::string recorded = app_version();
  if (before == kDefaultAppVersion) {
    EXPECT_EQ(recorded, "3.1.4");
  } else {
    EXPECT_EQ(recorded, before);  // recorded by an earlier run of this test in the process
  }
  set_app_version("9.9.9");
  EXPECT_EQ(app_version(), recorded);
}

TEST(BookFormats, RecognisesKnownExtensionsOnly) {
  struct Case {
    const char* name;
    const char* expected;  // nullptr = not a book
  };
  const Case cases[] = {
      {"a.epub", "epub"},     {"/x/y/Some Book.PDF", "pdf"}, {"tale.fb2.zip", "fb2.zip"},
      {"tale.zip", nullptr},  {"tale.fb2", "fb2"},           {"comic.cb7", "cb7"},
      {"notes.txtz", "txtz"}, {"notes.txt", "txt"},          {".epub", nullptr},
      {"epub", nullptr},      {"book.epub.part", nullptr},   {"a.\xff.epub", nullptr},
      {"книга.mobi", "mobi"}, {"folder.epub/", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = book_format_of_name(c.name);
    if (c.expected) {
      ASSERT_TRUE(got.has_value());
      EXPECT_EQ(*got, c.expected);
    } else {
      EXPECT_FALSE(got.has_value()) << *got;
    }
  }
  EXPECT_EQ(kBookFormats.front(), "epub");
  EXPECT_EQ(kBookFormats[3], "fb2.zip");
  EXPECT_EQ(kBookFormats.back(), "txtz");
}

}  // namespace
}  // namespace tarno::app::ipc
