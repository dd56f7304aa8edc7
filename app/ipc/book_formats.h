// The book file extensions the program recognises (lower case, no dot, from
// book/formats.h), in the order get_app_info reports them, and the one check of a file name
// against them. "fb2.zip" is one extension of two parts.
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string_view>

#include "book/formats.h"

namespace tarno::app::ipc {

inline constexpr auto kBookFormats = book::book_format_extensions();

// The extension of `path`'s file name that is a known book format (the
// longest one: "a.fb2.zip" gives "fb2.zip"), compared without regard to
// ASCII case; nullopt when there is none or the name is not valid UTF-8.
[[nodiscard]] std::optional<std::string_view> book_format_of_name(const std::filesystem::path& path);

}  // namespace tarno::app::ipc
