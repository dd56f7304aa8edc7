#include "meta/cloth.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace tarno::meta {
namespace {

using Rgb = std::array<int, 3>;

Rgb pixel(const CoverCanvas& canvas, std::uint32_t x, std::uint32_t y) {
  const std::size_t at = (std::size_t{y} * canvas.width + x) * 3;
  return {canvas.pixels[at], canvas.pixels[at + 1], canvas.pixels[at + 2]};
}

std::uint64_t digest(const std::vector<std::uint8_t>& bytes) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (std::uint8_t b : bytes) h = (h ^ b) * 0x100000001b3ull;
  return h;
}

TEST(ClothTexture, BaseClothMatchesKnownPixels) {
  struct Case {
    std::size_t index;
    std::uint32_t x, y;
    Rgb expected;
  };
  const std::vector<Case> cases = {
      {0, 0, 0, {53, 66, 78}},      {0, 60, 2, {55, 71, 84}},      {0, 75, 10, {92, 109, 124}},
      {0, 600, 900, {55, 75, 92}},  {0, 1199, 1799, {44, 62, 79}}, {3, 0, 0, {132, 122, 101}},
      {3, 75, 10, {209, 198, 178}}, {3, 300, 3, {183, 167, 138}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "entry " << c.index << " at " << c.x << "," << c.y);
    CoverCanvas canvas;
    cloth_texture_base(canvas, c.index);
    EXPECT_EQ(pixel(canvas, c.x, c.y), c.expected);
  }
}

TEST(ClothTexture, FlecksFollowTheSeededGenerator) {
  const std::vector<detail::ClothFleck> flecks = detail::cloth_flecks(0);
  ASSERT_EQ(flecks.size(), 420u);
  struct Case {
    std::int32_t x, y, width, height;
    bool light;
  };
  const Case expected[] = {{524, 1742, 71, 3, false}, {733, 1251, 3, 138, false}, {469, 1386, 3, 83, true}};
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(flecks[i].x, expected[i].x);
    EXPECT_EQ(flecks[i].y, expected[i].y);
    EXPECT_EQ(flecks[i].width, expected[i].width);
    EXPECT_EQ(flecks[i].height, expected[i].height);
    EXPECT_EQ(flecks[i].light, expected[i].light);
  }
  for (const auto& f : flecks) {
    EXPECT_GE(std::max(f.width, f.height), 36);
    EXPECT_LE(std::max(f.width, f.height), 143);
  }
}

TEST(ClothTexture, SameEntrySamePixelsAndEntriesDiffer) {
  CoverCanvas a, b, c, base;
  cloth_texture_paint(a, 5);
  cloth_texture_paint(b, 5);
  cloth_texture_paint(c, 6);
  cloth_texture_base(base, 5);
  EXPECT_EQ(digest(a.pixels), digest(b.pixels));
  EXPECT_NE(digest(a.pixels), digest(c.pixels));
  EXPECT_NE(digest(a.pixels), digest(base.pixels));  // the flecks are drawn

  CoverCanvas untouched;
  cloth_texture_paint(untouched, 8);  // out of range: nothing is painted
  EXPECT_EQ(digest(untouched.pixels), digest(CoverCanvas{}.pixels));
}

TEST(FillRectBlend, ClipsAndBlends) {
  const std::uint32_t red = pack_rgb({200, 0, 0});
  struct Case {
    const char* name;
    std::int32_t x, y, w, h;
    float alpha;
    std::uint32_t probe_x, probe_y;
    Rgb expected;
    bool anything_changed;
  };
  // The canvas is grey (100) before each case.
  const std::vector<Case> cases = {
      {"wholly off the canvas", 1200, 0, 10, 10, 1.0f, 1199, 0, {100, 100, 100}, false},
      {"zero width", 10, 10, 0, 5, 1.0f, 10, 10, {100, 100, 100}, false},
      {"negative height", 10, 10, 5, -5, 1.0f, 10, 9, {100, 100, 100}, false},
      {"alpha 0", 0, 0, 50, 50, 0.0f, 0, 0, {100, 100, 100}, false},
      {"NaN alpha", 0, 0, 50, 50, std::numeric_limits<float>::quiet_NaN(), 0, 0, {100, 100, 100}, false},
      {"alpha above 1 paints solid", 5, 5, 2, 2, 7.0f, 6, 6, {200, 0, 0}, true},
      {"negative x starts at column 0", -20, 0, 21, 1, 1.0f, 0, 0, {200, 0, 0}, true},
      {"half blend rounds halves away from zero", 0, 0, 1, 1, 0.5f, 0, 0, {150, 50, 50}, true},
      {"huge rectangle does not overflow", 2'000'000'000, 0, 2'000'000'000, 1, 1.0f, 0, 0, {100, 100, 100}, false},
      {"clipped at the bottom right", 1190, 1790, 100, 100, 1.0f, 1199, 1799, {200, 0, 0}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CoverCanvas canvas;
    std::fill(canvas.pixels.begin(), canvas.pixels.end(), 100);
    const auto before = digest(canvas.pixels);
    fill_rect_blend(canvas, c.x, c.y, c.w, c.h, red, c.alpha);
    EXPECT_EQ(pixel(canvas, c.probe_x, c.probe_y), c.expected);
    EXPECT_EQ(digest(canvas.pixels) != before, c.anything_changed);
  }
}

}  // namespace
}  // namespace tarno::meta
