// The book file extensions the program recognises (lower case, no dot), in
// the order get_app_info reports them, and the one check of a file name
// against them. "fb2.zip" is one extension of two parts.
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string_view>

namespace tarno::app::ipc {

inline constexpr std::array<std::string_view, 28> kBookFormats = {
    "epub", "kepub", "fb2", "fb2.zip", "fbz", "pdf", "mobi", "azw",  "azw3", "azw4",
    "kfx",  "djvu",  "djv", "cbz",     "cbr", "cb7", "txt",  "rtf",  "doc",  "docx",
    "odt",  "lit",   "lrf", "pdb",     "prc", "chm", "htmlz", "txtz",
};

// The extension of `path`'s file name that is a known book format (the
// longest one: "a.fb2.zip" gives "fb2.zip"), compared without regard to
// ASCII case; nullopt when there is none or the name is not valid UTF-8.
[[nodiscard]] std::optional<std::string_view> book_format_of_name(const std::filesystem::path& path);

}  // namespace tarno::app::ipc
