// The cover typeface linked into the program: Literata (SIL Open Font License
// 1.1), variable on the wght and opsz axes, as WOFF2 files split by script
// subset. The data is read-only and lives for the whole process.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace tarno::meta {

enum class CoverStyle { upright, italic };

// The WOFF2 files of one style, in glyph look-up order (Latin first).
[[nodiscard]] std::vector<std::span<const std::uint8_t>> cover_font_woff2(CoverStyle style);

}  // namespace tarno::meta
