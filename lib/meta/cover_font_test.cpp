#include "meta/cover_font.h"

#include <gtest/gtest.h>

namespace tarno::meta {
namespace {

using Segment = OutlineFlattener::Segment;

CoverFace upright() {
  auto face = CoverFace::open(CoverStyle::upright);
  EXPECT_TRUE(face.has_value());
  return std::move(*face);
}

std::array<int, 3> pixel(const CoverCanvas& canvas, int x, int y) {
  const std::size_t at = (static_cast<std::size_t>(y) * canvas.width + static_cast<std::size_t>(x)) * 3;
  return {canvas.pixels[at], canvas.pixels[at + 1], canvas.pixels[at + 2]};
}

struct Box {
  int x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1;  // painted pixels, inclusive
};

Box painted(const CoverCanvas& canvas) {
  Box box;
  for (int y = 0; y < static_cast<int>(canvas.height); ++y) {
    for (int x = 0; x < static_cast<int>(canvas.width); ++x) {
      if (pixel(canvas, x, y)[0] == 0) continue;
      box = {std::min(box.x0, x), std::min(box.y0, y), std::max(box.x1, x), std::max(box.y1, y)};
    }
  }
  return box;
}

// A closed rectangle as the flattener would give it (clockwise on the canvas).
std::vector<Segment> rectangle(float x0, float y0, float x1, float y1) {
  return {{x0, y0, x1, y0}, {x1, y0, x1, y1}, {x1, y1, x0, y1}, {x0, y1, x0, y0}};
}

TEST(CoverFont, CoversTitlesWhoseLettersMostlyHaveGlyphs) {
  struct Case {
    const char* name;
    std::string text;
    bool covered;
  };
  const std::vector<Case> cases = {
      {"empty", "", true},
      {"spaces and punctuation", "  -- ?! …", true},
      {"Latin", "The Name of the Rose", true},
      {"accented Latin and digits", "Ærø 1984 Ça", true},
      {"Cyrillic", "Война и мир", true},
      {"Greek", "Ὀδύσσεια", true},
      {"Chinese", "红楼梦", false},
      {"Japanese", "ノルウェイの森", false},
      {"Thai", "ความสุข", false},
      {"Arabic", "ألف ليلة", false},
      {"Hebrew", "ספר", false},
      {"three Latin, three Chinese", "abc红楼梦", true},
      {"two Latin, three Chinese", "ab红楼梦", false},
      {"mathematical letters above U+FFFF", "\xF0\x9D\x90\x80\xF0\x9D\x90\x81", false},
      {"e with a combining acute", "e\xCC\x81", true},
      {"malformed UTF-8 is no letter", "\xFF\xFE", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(cover_font_covers_text(c.text), c.covered);
  }
}

TEST(CoverFont, FaceHasTheExpectedMetricsAndAxes) {
  CoverFace face = upright();
  EXPECT_EQ(face.units_per_em(), 1000.0f);
  EXPECT_FALSE(face.glyph(U'\u7EA2').has_value());
  ASSERT_TRUE(face.glyph(U'\u2026').has_value());  // "…" is there for shortened lines
  EXPECT_EQ(face.advance(CoverGlyph{}), 500.0f);   // the empty rectangle of unmapped characters
  const float regular = cover_line_measure(face, "Hamburg", 100, 0);
  face.set_axis("wght", 900);
  const float black = cover_line_measure(face, "Hamburg", 100, 0);
  face.set_axis("wght", 200);
  const float light = cover_line_measure(face, "Hamburg", 100, 0);
  EXPECT_LT(light, regular);
  EXPECT_LT(regular, black);
  auto italic = CoverFace::open(CoverStyle::italic);
  ASSERT_TRUE(italic.has_value());
  EXPECT_NE(cover_line_measure(*italic, "Hamburg", 100, 0), regular);
}

TEST(CoverFont, MeasuresAdvancesAndTracking) {
  CoverFace face = upright();
  const auto h = face.glyph(U'H');
  ASSERT_TRUE(h.has_value());
  const float h_advance = *face.advance(*h);
  EXPECT_EQ(cover_line_measure(face, "", 50, 7), 0.0f);
  EXPECT_FLOAT_EQ(cover_line_measure(face, "H", 50, 7), h_advance * 0.05f);  // one character: no tracking
  EXPECT_FLOAT_EQ(cover_line_measure(face, "HH", 50, 7) - cover_line_measure(face, "HH", 50, 0), 7.0f);
  EXPECT_FLOAT_EQ(cover_line_measure(face, "H\xE7\xBA\xA2", 100, 0), (h_advance + 500.0f) * 0.1f);
  EXPECT_EQ(cover_pair_kerning(face, *h, *h), 0.0f);  // the face has no legacy kern table
}

TEST(CoverFont, ReadsLegacyKernTables) {
  // Version 0 table: a vertical format 0 subtable (passed over), then a
  // horizontal one with pairs (1,2) = -40 and (3,4) = 25.
  const std::vector<std::uint8_t> v0 = {0, 0, 0, 2,               // version 0, two subtables
                                        0, 0, 0, 20, 0x00, 0x00,  // vertical, format 0, length 20
                                        0, 1, 0, 6,  0,    0,    0, 0, 0, 1, 0, 2, 0x00, 0x63,  // (1,2) = 99
                                        0, 0, 0, 26, 0x00, 0x01,                                // horizontal, format 0
                                        0, 2, 0, 12, 0,    1,    0, 0,                          //
                                        0, 1, 0, 2,  0xFF, 0xD8,                                // (1,2) = -40
                                        0, 3, 0, 4,  0x00, 0x19};                               // (3,4) = 25
  // Version 1 table: a variation subtable (passed over), then format 3.
  const std::vector<std::uint8_t> v1 = {0,    1,    0,    0,    0,    0,    0, 2,  // version 1.0, two subtables
                                        0,    0,    0,    22,   0x20, 0x00, 0, 0,  // variation, format 0
                                        0,    1,    0,    6,    0,    0,    0, 0, 0, 1, 0, 2, 0x00, 0x63,  // (1,2) = 99
                                        0,    0,    0,    28,   0x00, 0x03, 0, 0,  // horizontal, format 3
                                        0,    3,    2,    2,    2,    0,           // 3 glyphs, 2 values, 2x2 classes
                                        0xFF, 0xF6, 0x00, 0x00,                    // values -10, 0
                                        0,    1,    0,                             // left classes of glyphs 0..2
                                        0,    1,    1,                             // right classes
                                        1,    0,    0,    1};                      // index[left][right]
  // Version 0, format 2: glyph 5's left class is the offset of row 0 (the
  // array start, 14), glyph 7's right class is column 1 (2): the value at 16.
  const std::vector<std::uint8_t> f2 = {0, 0, 0,    1,                        //
                                        0, 0, 0,    30,   0x02, 0x01,         // horizontal, format 2
                                        0, 4, 0,    18,   0,    24,   0, 14,  // row width, left, right, array
                                        0, 0, 0xFF, 0xFB,                     // array: row 0 = (0, -5)
                                        0, 5, 0,    1,    0,    14,           // left class table: glyph 5 -> 14
                                        0, 7, 0,    1,    0,    2};           // right class table: glyph 7 -> 2
  struct Case {
    const char* name;
    const std::vector<std::uint8_t>* table;
    std::uint16_t left, right;
    std::optional<std::int16_t> value;
  };
  const std::vector<std::uint8_t> truncated(v0.begin(), v0.begin() + 30);
  const std::vector<Case> cases = {
      {"version 0 pair", &v0, 1, 2, -40},
      {"version 0 second pair", &v0, 3, 4, 25},
      {"version 0 missing pair", &v0, 2, 1, std::nullopt},
      {"version 1 format 3", &v1, 0, 1, -10},
      {"version 1 format 3 zero", &v1, 1, 1, 0},
      {"version 1 glyph out of range", &v1, 1, 3, std::nullopt},
      {"format 2", &f2, 5, 7, -5},
      {"format 2 outside the classes", &f2, 6, 7, std::nullopt},
      {"truncated table", &truncated, 3, 4, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(detail::kern_table_pair(*c.table, c.left, c.right), c.value);
  }
}

TEST(CoverFontRaster, FillsAreasAndClipsAtTheEdges) {
  const std::uint32_t white = 0xFFFFFF;
  struct Case {
    const char* name;
    std::vector<Segment> segments;
    float opacity;
    std::vector<std::pair<std::array<int, 2>, int>> probes;  // (x, y) -> red value
  };
  auto reversed = [](std::vector<Segment> s) {
    for (Segment& seg : s) seg = {seg.x1, seg.y1, seg.x0, seg.y0};
    return s;
  };
  std::vector<Segment> ring = rectangle(10, 10, 30, 30);
  for (const Segment& s : reversed(rectangle(15, 15, 25, 25))) ring.push_back(s);
  const std::vector<Case> cases = {
      {"whole pixels get the colour exactly",
       rectangle(10, 10, 20, 20),
       1.0f,
       {{{10, 10}, 255}, {{19, 19}, 255}, {{20, 20}, 0}, {{9, 10}, 0}}},
      {"winding either way fills", reversed(rectangle(10, 10, 20, 20)), 1.0f, {{{15, 15}, 255}}},
      {"half a pixel covered blends half", rectangle(10.5f, 10, 20, 11), 1.0f, {{{10, 10}, 128}, {{11, 10}, 255}}},
      {"opacity scales the colour", rectangle(10, 10, 20, 20), 0.5f, {{{12, 12}, 128}}},
      {"opacity 0 changes nothing", rectangle(10, 10, 20, 20), 0.0f, {{{12, 12}, 0}}},
      {"a counter stays unpainted", ring, 1.0f, {{{12, 12}, 255}, {{20, 20}, 0}, {{27, 27}, 255}}},
      {"left of the canvas carries in",
       rectangle(-10.5f, 100, 5, 110),
       1.0f,
       {{{0, 100}, 255}, {{4, 109}, 255}, {{5, 105}, 0}}},
      {"right and bottom edges cut cleanly",
       rectangle(1195, 1795, 1300, 1900),
       1.0f,
       {{{1199, 1799}, 255}, {{1194, 1799}, 0}}},
      {"wholly off the canvas", rectangle(-50, -50, -10, -10), 1.0f, {{{0, 0}, 0}}},
      {"coverage of 0.004 or less is left alone", rectangle(50, 50, 50.06f, 50.06f), 1.0f, {{{50, 50}, 0}}},
      {"far-reaching segments stay bounded",
       rectangle(-3e9f, 200, 3e9f, 201),
       1.0f,
       {{{0, 200}, 255}, {{1199, 200}, 255}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CoverCanvas canvas;
    detail::rasterise_segments(canvas, c.segments, white, c.opacity);
    for (const auto& [at, red] : c.probes) {
      EXPECT_EQ(pixel(canvas, at[0], at[1])[0], red) << at[0] << "," << at[1];
    }
  }
}

TEST(CoverFontRaster, LinesAreCentredAndTracked) {
  CoverFace face = upright();
  face.set_axis("wght", 600);
  const std::uint32_t white = 0xFFFFFF;
  CoverCanvas canvas;
  cover_line_draw(canvas, face, "", white, 100, 0, 600, 900, 1.0f);
  EXPECT_EQ(painted(canvas).x1, -1);

  cover_line_draw(canvas, face, "o", white, 300, 0, 600, 900, 1.0f);
  const Box o = painted(canvas);
  ASSERT_GE(o.x1, 0);
  EXPECT_EQ(pixel(canvas, (o.x0 + o.x1) / 2, (o.y0 + o.y1) / 2)[0], 0);  // the counter
  EXPECT_LE(o.y1, 906);  // stands on the baseline (with the round letter's overshoot)
  EXPECT_GE(o.y1, 899);
  const float width = cover_line_measure(face, "o", 300, 0);
  EXPECT_GE(o.x0, static_cast<int>(600 - width / 2));
  EXPECT_LE(o.x1, static_cast<int>(600 + width / 2));

  CoverCanvas plain, tracked;
  cover_line_draw(plain, face, "II", white, 100, 0, 600, 900, 1.0f);
  cover_line_draw(tracked, face, "II", white, 100, 40, 600, 900, 1.0f);
  const Box a = painted(plain);
  const Box b = painted(tracked);
  EXPECT_NEAR(b.x0, a.x0 - 20, 1);
  EXPECT_NEAR(b.x1, a.x1 + 20, 1);

  CoverCanvas faint;
  cover_line_draw(faint, face, "H", white, 100, 0, 600, 900, 0.0f);
  EXPECT_EQ(painted(faint).x1, -1);
}

}  // namespace
}  // namespace tarno::meta
