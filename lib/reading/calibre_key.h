// The key under which a calibre library is remembered between migration
// runs: its own library id when it has one, else its resolved folder, so
// the same library opened through a link or directly is recognised.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace tarno::reading {

// "uuid:<trimmed id>" for a non-blank id; otherwise "path:<canonical folder>"
// (the folder as given when it cannot be resolved), invalid UTF-8 replaced.
[[nodiscard]] std::string calibre_library_key(const std::optional<std::string>& library_id,
                                              const std::filesystem::path& folder);

}  // namespace tarno::reading
