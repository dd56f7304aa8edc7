// Names from text the program does not control: a font's family name read
// from its name table or made from its file name, the cleaning of system
// family names, and the check of texts the web UI hands to native dialogs.
// All pure functions over text and bytes.
//
//   font_name_clean("My (Font); Name")  == "My Font Name"
//   ui_label_check("  Fonts ")           == "Fonts"
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tarno::app::fonts {

// Control, invisible and direction-changing characters.
[[nodiscard]] bool is_hidden_char(char32_t c);

// Drops hidden and CSS/markup syntax characters, joins white-space runs with
// one space, keeps 80 characters. nullopt when nothing is left.
// REQUIRES: `text` is valid UTF-8.
[[nodiscard]] std::optional<std::string> font_name_clean(std::string_view text);

// The best family name of a TrueType/OpenType file's name table (typographic
// family before family, Windows US English first); nullopt when none.
[[nodiscard]] std::optional<std::string> font_family_name(std::string_view bytes);

// A name made from the file's stem ("Noto-Serif_Display.ttf" -> "Noto Serif
// Display"); "Font" when nothing usable is left.
[[nodiscard]] std::string font_name_from_file(const std::filesystem::path& path);

// The trimmed text when it is 1 to 200 characters of valid UTF-8 without
// hidden characters; nullopt means the refusal "invalid dialog text".
[[nodiscard]] std::optional<std::string> ui_label_check(std::string_view text);

}  // namespace tarno::app::fonts
