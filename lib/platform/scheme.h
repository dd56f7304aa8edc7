// Custom URI scheme requests as the shell hands them to the application:
// a handler gets the request and a responder it calls exactly once, on any
// thread, possibly later. Until a feature fills a scheme in, it answers 404.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace tarno::platform {

struct SchemeRequest {
  std::string uri;     // full address as the page asked for it
  std::string method;  // "GET", "HEAD", ...
  std::string window;  // label of the asking window; empty when unknown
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

}  // namespace tarno::platform
