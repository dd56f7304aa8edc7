// Names and places of copies leaving the library: the extension of a copy
// in a format, the file name made from the user's pattern, and the check
// that an output folder is usable (outside the library, short enough).
// Reads the file system, never writes to it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "reading/copy_choice.h"
#include "store/error.h"

namespace tarno::reading {

// One piece of a parsed file-name pattern: literal text or a placeholder.
struct NameSegment {
  enum class Kind : std::uint8_t { literal, author, title, series, index, year };
  Kind kind = Kind::literal;
  std::string text;  // literal only
};

// "kepub" gives "kepub.epub"; otherwise the normalised format.
[[nodiscard]] std::string format_file_extension(std::string_view format);
// Drops empty bracket pairs and repeated dash tokens, collapses white space,
// trims separators at both ends.
[[nodiscard]] std::string name_tidy(std::string_view text);
// The copy's file name without extension; never empty. `untitled` is the
// library's fallback name for a book without title, when known.
[[nodiscard]] std::string file_name_template_expand(const std::vector<NameSegment>& segments, const CopyChoice& choice,
                                                    const std::optional<std::string>& untitled);
// The folder text unchanged when usable. Errors (export codes):
// "export.not_a_folder", "export.folder_gone", "export.inside_library",
// "export.path_too_long", and the mapped I/O failure of resolving it.
[[nodiscard]] Result<std::string> export_target_path(std::string_view folder,
                                                     const std::filesystem::path& library_root);

}  // namespace tarno::reading
