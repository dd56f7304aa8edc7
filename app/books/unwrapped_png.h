// Saving the yearly summary card the statistics page drew: the PNG arrives
// as the raw request body (like a cover), the suggested file name in the
// request header "x-tb-name"; the user places it with the save chooser.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "app/ipc/invocation.h"

namespace tarno::app::books {

inline constexpr std::size_t kMaxPngBytes = 20'971'520;
inline constexpr std::string_view kDefaultPngName = "tarno-books-unwrapped.png";
inline constexpr std::string_view kPngNameHeader = "x-tb-name";

[[nodiscard]] std::span<const ipc::CommandRow> unwrapped_png_command_rows();

// The name proposed in the save chooser: only ASCII letters, digits, "-",
// "." and "_" kept; the default name for anything unsafe (a "..", no ".png"
// ending, an empty stem, a reserved device name); the stem cut to 116.
[[nodiscard]] std::string unwrapped_png_file_name(std::string_view suggested);

// From 8 bytes to 20 MiB, starting with the PNG signature.
[[nodiscard]] bool png_payload_ok(std::string_view bytes);

}  // namespace tarno::app::books
