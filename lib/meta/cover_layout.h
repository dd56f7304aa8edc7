// Breaking cover texts into lines: words are filled greedily into lines no
// wider than a given width, whatever is left goes into the last allowed line,
// and a line still too wide is shortened with "…". Widths come from
// cover_line_measure, so breaking sees exactly the widths drawing produces.
//   auto lines = cover_text_wrap(face, title, 5, 105.6f, 0, 765.96f);
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "meta/cover_font.h"

namespace tarno::meta {

// The lines of `text`, top to bottom (none for empty or all-white-space
// text). Lines are whole words joined by single spaces; `max_lines` is the
// most lines answered (1 puts every word on one shortened line, 0 gives none).
[[nodiscard]] std::vector<std::string> cover_text_wrap(CoverFace& face, std::string_view text, std::size_t max_lines,
                                                       float size, float tracking, float max_width);

namespace detail {

// The Unicode White_Space characters that separate words.
[[nodiscard]] bool cover_white_space(char32_t c);

// The breaking itself, with the width of a line given by `measure`.
[[nodiscard]] std::vector<std::string> cover_wrap_words(std::string_view text, std::size_t max_lines, float max_width,
                                                        const std::function<float(const std::string& line)>& measure);

}  // namespace detail
}  // namespace tarno::meta
