// The canvas of a generated cover and its cloth background: eight colourways,
// a diagonal light, a woven thread pattern, a hinge groove and thread flecks,
// all computed in 32-bit floats so that the same colourway always gives the
// same pixels. Colours are packed as red | green << 8 | blue << 16.
//   CoverCanvas canvas;  cloth_texture_paint(canvas, 3);
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tarno::meta {

// A 1200 x 1800 RGB picture, rows from the top, three bytes per pixel;
// pixel (x, y) starts at byte (y * width + x) * 3. Made black.
struct CoverCanvas {
  std::uint32_t width = 1200;
  std::uint32_t height = 1800;
  std::vector<std::uint8_t> pixels = std::vector<std::uint8_t>(std::size_t{1200} * 1800 * 3, 0);
};

struct ClothSwatch {
  bool light = false;                 // a light cloth that takes dark ink
  std::array<std::uint8_t, 3> cloth;  // base colour, red, green, blue
  std::array<std::uint8_t, 3> ink;    // frames and lettering
};

inline constexpr std::array<ClothSwatch, 8> kClothPalette = {{
    {false, {52, 73, 92}, {233, 220, 184}},
    {false, {110, 44, 39}, {233, 220, 184}},
    {false, {75, 90, 58}, {233, 220, 184}},
    {true, {185, 168, 136}, {42, 36, 27}},
    {false, {122, 90, 42}, {233, 220, 184}},
    {false, {58, 55, 51}, {233, 220, 184}},
    {false, {90, 58, 82}, {233, 220, 184}},
    {false, {47, 85, 82}, {233, 220, 184}},
}};

// Packs three channels as one colour value (red in the lowest byte).
[[nodiscard]] constexpr std::uint32_t pack_rgb(const std::array<std::uint8_t, 3>& c) {
  return std::uint32_t{c[0]} | std::uint32_t{c[1]} << 8 | std::uint32_t{c[2]} << 16;
}

// Paints every pixel with the cloth of kClothPalette[index], then the flecks
// seeded from index + 1. REQUIRES: a 1200 x 1800 canvas, index < 8 (anything
// else leaves the canvas as it is).
void cloth_texture_paint(CoverCanvas& canvas, std::size_t index);

// Paints the cloth alone, without the flecks (the same REQUIRES).
void cloth_texture_base(CoverCanvas& canvas, std::size_t index);

// Blends `colour` at opacity `alpha` (clamped to 0..1; NaN counts as 0) over
// the part of [x, x + width) x [y, y + height) that lies on the canvas.
void fill_rect_blend(CoverCanvas& canvas, std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height,
                     std::uint32_t colour, float alpha);

namespace detail {

// Float to int32 as the drawing code needs it: saturating, NaN gives 0.
[[nodiscard]] std::int32_t saturate_i32(float value);

struct ClothFleck {
  std::int32_t x, y, width, height;
  bool light;  // a light fleck, else a dark one
};

// The 420 thread flecks of colourway `index`, in drawing order.
[[nodiscard]] std::vector<ClothFleck> cloth_flecks(std::size_t index);

}  // namespace detail
}  // namespace tarno::meta
