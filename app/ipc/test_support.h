// Test helpers: invocations whose answer a test can wait for.
#pragma once

#include <future>
#include <memory>
#include <string>

#include "app/ipc/invocation.h"

namespace tarno::app::ipc {

struct Answer {
  bool ok = false;
  Json value;
};

// An invocation of `name` from window `window` whose answer arrives in `answer`.
// The delivery counts answers, so a second one is seen by the test.
struct TestCall {
  Invocation inv;
  std::future<Answer> answer;
  std::shared_ptr<std::atomic<int>> answers = std::make_shared<std::atomic<int>>(0);

  TestCall(App* app, std::string window, std::string name, Json body = Json::object()) {
    auto promise = std::make_shared<std::promise<Answer>>();
    answer = promise->get_future();
    inv.app = app;
    inv.window = std::move(window);
    inv.name = std::move(name);
    inv.body = std::move(body);
    inv.responder = Responder([promise, count = answers](bool ok, Json value) {
      if (count->fetch_add(1) == 0) promise->set_value(Answer{ok, std::move(value)});
    });
  }
};

}  // namespace tarno::app::ipc
