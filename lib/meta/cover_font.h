// The cover typeface and drawing lines of text with it: whether the font can
// show a title, the width of a line, and drawing a line centred on a point by
// flattening glyph outlines into segments and blending their exact-area
// coverage over the cover canvas. Relies on FreeType for the font file.
//   auto face = CoverFace::open(CoverStyle::upright);
//   face->set_axis("wght", 600);
//   cover_line_draw(canvas, *face, "Title", ink, 105.6f, 0, 627, 900, 0.96f);
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "meta/cloth.h"
#include "meta/cover_font_data.h"

namespace tarno::meta {

// A glyph of the face: which of its script subsets holds it, and its number there.
struct CoverGlyph {
  std::uint16_t subset = 0;
  std::uint16_t id = 0;
  friend bool operator==(const CoverGlyph&, const CoverGlyph&) = default;
};

struct OutlinePoint {
  float x = 0;
  float y = 0;
};

// Receives one glyph's outline in font units (y up) and keeps it as straight
// segments in canvas pixels (y down), curves flattened to within 0.2 pixel.
struct OutlineFlattener {
  struct Segment {
    float x0, y0, x1, y1;
  };
  std::vector<Segment> segments;
  OutlinePoint current;
  OutlinePoint contour_start;
  float scale = 1;
  float origin_x = 0;
  float baseline_y = 0;

  OutlineFlattener(float scale, float origin_x, float baseline_y);
  void move_to(float x, float y);
  void line_to(float x, float y);
  void quad_to(float cx, float cy, float x, float y);
  void cubic_to(float c1x, float c1y, float c2x, float c2y, float x, float y);
  void close();

 private:
  OutlinePoint map(float x, float y) const;
  void add(OutlinePoint a, OutlinePoint b);
  void flatten_quad(OutlinePoint p0, OutlinePoint c, OutlinePoint p1, int depth);
  void flatten_cubic(OutlinePoint p0, OutlinePoint c1, OutlinePoint c2, OutlinePoint p1, int depth);
};

// One parsed face of the cover font. Each holder owns its own: variation
// settings made on one face affect no other. Not for use by two threads at once.
class CoverFace {
 public:
  // Parses the built-in face of `style`; nothing when it cannot be read.
  [[nodiscard]] static std::optional<CoverFace> open(CoverStyle style);

  CoverFace(CoverFace&&) noexcept;
  CoverFace& operator=(CoverFace&&) noexcept;
  ~CoverFace();

  // Sets one variation axis ("wght", "opsz"), keeping the others.
  void set_axis(std::string_view tag, float value);
  [[nodiscard]] float units_per_em() const;
  // The glyph the font's Unicode character maps give `c`; nothing when unmapped.
  [[nodiscard]] std::optional<CoverGlyph> glyph(char32_t c);
  // Horizontal advance in font units with the variation settings applied.
  [[nodiscard]] std::optional<float> advance(CoverGlyph g);
  // Feeds the glyph's outline to `sink`; false for a glyph without contours
  // or whose box does not fit 16-bit font units.
  [[nodiscard]] bool outline(CoverGlyph g, OutlineFlattener& sink);
  // The face's legacy kern table of `subset`, empty when it has none.
  [[nodiscard]] std::span<const std::uint8_t> kern_table(std::uint16_t subset) const;

 private:
  struct Impl;
  explicit CoverFace(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The characters (Unicode scalar values) of UTF-8 text; a malformed sequence
// gives U+FFFD.
[[nodiscard]] std::u32string utf8_chars(std::string_view text);
[[nodiscard]] std::string utf8_text(std::u32string_view chars);

// True when at least half of the letters and digits of `text` (after NFC)
// have glyphs in the upright face, or when it has none; false when the font
// cannot be read.
[[nodiscard]] bool cover_font_covers_text(std::string_view text);

// Width in pixels of `text` at `size` pixels per em, with `tracking` pixels
// between characters.
[[nodiscard]] float cover_line_measure(CoverFace& face, std::string_view text, float size, float tracking);

// Kerning of a glyph pair in font units from the legacy kern table (0 without one).
[[nodiscard]] float cover_pair_kerning(CoverFace& face, CoverGlyph left, CoverGlyph right);

// Draws one line centred on `centre_x`, standing on `baseline_y`, blending
// `colour` (red in the lowest byte) at `opacity` times the coverage.
void cover_line_draw(CoverCanvas& canvas, CoverFace& face, std::string_view text, std::uint32_t colour, float size,
                     float tracking, float centre_x, float baseline_y, float opacity);

namespace detail {

// The pair value of a kern table (version 0 or 1 layout; subtable formats 0,
// 2 and 3); nothing when no subtable holds the pair or the table is damaged.
[[nodiscard]] std::optional<std::int16_t> kern_table_pair(std::span<const std::uint8_t> table, std::uint16_t left,
                                                          std::uint16_t right);

// Blends the area enclosed by `segments` (canvas pixels) over the canvas.
void rasterise_segments(CoverCanvas& canvas, const std::vector<OutlineFlattener::Segment>& segments,
                        std::uint32_t colour, float opacity);

}  // namespace detail
}  // namespace tarno::meta
