// Percent-decoding of URL parts ("%2F" -> "/"), strict or lenient, for every
// reader of request paths and links. The result is bytes: callers that need
// UTF-8 check it themselves.
//   auto path = percent_decode("a%20b");   // "a b"
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace tarno::base {

// The value of a hexadecimal digit (either case), or -1.
[[nodiscard]] constexpr int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes every "%XX". Fails with the byte offset of the first "%" that is
// not followed by two hexadecimal digits.
[[nodiscard]] tl::expected<std::string, std::size_t> percent_decode(std::string_view text);

// Decodes every well-formed "%XX" and keeps any other "%" as it stands.
[[nodiscard]] std::string percent_decode_lenient(std::string_view text);

}  // namespace tarno::base
