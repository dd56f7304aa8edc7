// Generated ("cloth") covers: a 1200 x 1800 JPEG of a clothbound book in one
// of eight colourways chosen from the title, with a double frame, a large
// initial over a rule, the title, an optional series line and the author.
// Everything follows from the three texts; the call is pure.
//   std::vector<std::uint8_t> jpeg = cloth_cover_render({title, author, series});
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "meta/cover_font_data.h"

namespace tarno::meta {

struct ClothCoverText {
  std::string title;   // as stored, not trimmed
  std::string author;  // display name of the first author, or empty
  std::string series;  // "Name · 3", or empty
};

// The JPEG bytes of the cover (quality 85, full-resolution chroma).
[[nodiscard]] std::vector<std::uint8_t> cloth_cover_render(const ClothCoverText& text);

// Where the cover's texts go: one block per text, each line placed by its
// baseline and centred on centre_x. A block whose face cannot be read has no lines.
struct ClothTextBlock {
  CoverStyle style = CoverStyle::upright;
  float wght = 400;
  float opsz = 12;
  float size = 0;
  float tracking = 0;
  float opacity = 1;
  float shadow_offset = 0;  // 0: no shadow
  struct Line {
    std::string text;
    float baseline;
  };
  std::vector<Line> lines;
};

struct ClothCoverLayout {
  std::size_t swatch = 0;  // index into kClothPalette
  ClothTextBlock initial, title, series, author;
};

[[nodiscard]] ClothCoverLayout cloth_cover_layout(const ClothCoverText& text);

namespace detail {

// FNV-1a (32 bits) over the scalar values of the title's NFC form, modulo 8.
[[nodiscard]] std::size_t cloth_swatch_index(std::string_view title);
// The full upper-case form of the title's first letter or digit, else "T".
[[nodiscard]] std::string cloth_initial(std::string_view title);

}  // namespace detail
}  // namespace tarno::meta
