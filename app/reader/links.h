// The check of a link from a book before it may leave the reader: a web
// link (http or https) of at most 2048 bytes, without control characters,
// with a host and without user name or password. The answer is the link as
// the URL parser writes it back (lower-case scheme and host, "/" path).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tarno::app::reader {

// nullopt: refused ("link refused", detail reader_link_refused).
[[nodiscard]] std::optional<std::string> external_link_check(std::string_view text);

}  // namespace tarno::app::reader
