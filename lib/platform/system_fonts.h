// The family names of the fonts installed in the system, as fontconfig lists
// them (unfiltered, in fontconfig's order). Callers clean and sort them.
#pragma once

#include <string>
#include <vector>

namespace tarno::platform {

// Empty when fontconfig cannot be initialised or lists nothing.
[[nodiscard]] std::vector<std::string> system_font_families();

}  // namespace tarno::platform
