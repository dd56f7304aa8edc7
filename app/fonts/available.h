// The fonts list of the reader's font sheet and the settings window: the
// system's reading families (cleaned, without emoji, symbol and icon
// families, de-duplicated, sorted, at most 500) and the imported fonts.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/fonts/store.h"

namespace tarno::app::fonts {

struct FontsList {
  std::vector<std::string> system;
  std::vector<ImportedFont> imported;
};

[[nodiscard]] nlohmann::ordered_json fonts_list_json(const FontsList& list);

// The usable family names among `raw` (as the system lists them).
[[nodiscard]] std::vector<std::string> system_font_names(const std::vector<std::string>& raw);

// The system families (fontconfig) and the imported fonts of `data_dir`.
[[nodiscard]] FontsList fonts_available(const std::filesystem::path& data_dir);

}  // namespace tarno::app::fonts
