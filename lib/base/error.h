// Errors as values: every fallible function returns Result<T>, carrying a
// dotted code ("library.locked") and a text for diagnostics.
// Libraries with their own error type follow the same shape.
#pragma once

#include <string>
#include <utility>

#include <tl/expected.hpp>

namespace tarno::base {

struct Error {
  std::string code;     // dotted: area and reason, e.g. "settings.io"
  std::string message;  // for diagnostics; carries expected and actual values

  bool operator==(const Error&) const = default;
};

template <class T>
using Result = tl::expected<T, Error>;

// Shorthand for `return fail("area.reason", "text")` inside a Result function.
[[nodiscard]] inline tl::unexpected<Error> fail(std::string code, std::string message) {
  return tl::unexpected<Error>(Error{std::move(code), std::move(message)});
}

}  // namespace tarno::base
