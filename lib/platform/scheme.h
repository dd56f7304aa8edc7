// Custom URI scheme requests as the shell hands them to the application:
// a handler gets the request and a responder it calls exactly once, on any
// thread, possibly later. Until a feature fills a scheme in, it answers 404.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace tarno::platform {

struct SchemeRequest {
  std::string uri;                                           // full address as the page asked for it
  std::string method;                                        // "GET", "HEAD", ...
  std::string window;                                        // label of the asking window; empty when unknown
  std::vector<std::pair<std::string, std::string>> headers;  // request headers ("Range", "Origin")
};

struct SchemeResponse {
  int status = 404;
  std::string content_type = "text/plain; charset=utf-8";
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
};

using SchemeRespond = std::function<void(SchemeResponse)>;
using SchemeHandler = std::function<void(SchemeRequest, SchemeRespond)>;

// The answer of a scheme whose service is not there (yet).
inline void scheme_not_found(SchemeRequest, SchemeRespond respond) {
  respond(SchemeResponse{404, "text/plain; charset=utf-8", "not found", {}});
}

// The handler of a scheme that the application installs once its states
// exist, after the shell was built around the slot. Until then requests are
// answered 404. Handlers must answer off the calling (UI) thread when they do
// any real work. Thread-safe.
class SchemeSlot {
 public:
  void set(SchemeHandler handler) {
    std::lock_guard lock(mutex_);
    handler_ = std::make_shared<SchemeHandler>(std::move(handler));
  }
  void operator()(SchemeRequest request, SchemeRespond respond) const {
    std::shared_ptr<SchemeHandler> handler;
    {
      std::lock_guard lock(mutex_);
      handler = handler_;
    }
    if (handler && *handler)
      (*handler)(std::move(request), std::move(respond));
    else
      scheme_not_found(std::move(request), std::move(respond));
  }
  // A handler for the shell's configuration that forwards to `slot`.
  static SchemeHandler forward(std::shared_ptr<SchemeSlot> slot) {
    return [slot](SchemeRequest request, SchemeRespond respond) { (*slot)(std::move(request), std::move(respond)); };
  }

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<SchemeHandler> handler_;
};

}  // namespace tarno::platform
