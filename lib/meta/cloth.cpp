#include "meta/cloth.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tarno::meta {
namespace {

constexpr std::uint32_t kWidth = 1200;
constexpr std::uint32_t kHeight = 1800;
constexpr int kFlecks = 420;

bool canvas_ok(const CoverCanvas& canvas) {
  return canvas.pixels.size() == std::size_t{canvas.width} * canvas.height * 3;
}

std::uint8_t to_byte(float v) {
  // Clamped first, so the conversion is defined; NaN falls to 0.
  if (!(v > 0.0f)) return 0;
  if (v >= 255.0f) return 255;
  return static_cast<std::uint8_t>(v);
}

struct Rgb {
  float r, g, b;
};

// One cloth pixel. The operations and their order are part of the result:
// covers are compared byte for byte, so nothing here may be regrouped.
Rgb cloth_pixel(const ClothSwatch& swatch, std::uint32_t x, std::uint32_t y) {
  const float r0 = swatch.cloth[0];
  const float g0 = swatch.cloth[1];
  const float b0 = swatch.cloth[2];
  const float fx = static_cast<float>(x);
  const float fy = static_cast<float>(y);
  const float t = (fx / 1200.0f + fy / 1800.0f) * 0.5f;
  Rgb p{};
  if (t < 0.48f) {
    const float d = ((0.48f - t) / 0.48f) * 0.085f;
    p.r = (255.0f - r0) * d + r0;
    p.g = d * (255.0f - g0) + g0;
    p.b = d * (250.0f - b0) + b0;
  } else {
    const float m = ((t - 0.48f) / -0.52f) * 0.14f + 1.0f;
    p.r = m * r0;
    p.g = m * g0;
    p.b = m * b0;
  }
  if (y % 6 < 2) {
    if (swatch.light) {
      p.r *= 0.972f;
      p.g *= 0.972f;
      p.b *= 0.972f;
    } else {
      p.r += (255.0f - p.r) * 0.028f;
      p.g += (250.0f - p.g) * 0.028f;
      p.b += (235.0f - p.b) * 0.028f;
    }
  }
  if (x % 6 < 2) {
    p.r *= 0.968f;
    p.g *= 0.968f;
    p.b *= 0.968f;
  }
  if (x < 98) {
    const float s = fx / 98.0f;
    float a = 0.0f;
    if (s < 0.55f) {
      const float q = s / 0.55f;
      a = q * 0.06f + (1.0f - q) * 0.26f;
    } else if (s < 0.72f) {
      a = ((s - 0.55f) / 0.17f) * 0.28f + 0.06f;
    } else if (s < 0.79f) {
      const float k = swatch.light ? 0.30f : 0.13f;
      p.r += (255.0f - p.r) * k;
      p.g += (255.0f - p.g) * k;
      p.b += (255.0f - p.b) * k;
    }
    if (a > 0.0f) {
      p.r *= 1.0f - a;
      p.g *= 1.0f - a;
      p.b *= 1.0f - a;
    }
  }
  return p;
}

}  // namespace

namespace detail {

std::int32_t saturate_i32(float value) {
  if (std::isnan(value)) return 0;
  if (value <= static_cast<float>(std::numeric_limits<std::int32_t>::min())) {
    return std::numeric_limits<std::int32_t>::min();
  }
  if (value >= static_cast<float>(std::numeric_limits<std::int32_t>::max())) {
    return std::numeric_limits<std::int32_t>::max();
  }
  return static_cast<std::int32_t>(value);
}

std::vector<ClothFleck> cloth_flecks(std::size_t index) {
  std::uint32_t state = (static_cast<std::uint32_t>(index + 1) * 7919u) ^ 0x9E3779B9u;
  auto next = [&state] {
    state = state * 1664525u + 1013904223u;
    return static_cast<float>(state) * 0x1p-32f;
  };
  std::vector<ClothFleck> flecks;
  flecks.reserve(kFlecks);
  for (int i = 0; i < kFlecks; ++i) {
    const float u1 = next();
    const float u2 = next();
    const float u3 = next();
    const float u4 = next();
    const float u5 = next();
    const std::int32_t length = saturate_i32((u3 * 54.0f + 18.0f) + (u3 * 54.0f + 18.0f));
    const bool horizontal = u5 > 0.5f;
    flecks.push_back({saturate_i32(u1 * 1200.0f), saturate_i32(u2 * 1800.0f), horizontal ? length : 3,
                      horizontal ? 3 : length, u4 > 0.5f});
  }
  return flecks;
}

}  // namespace detail

void cloth_texture_base(CoverCanvas& canvas, std::size_t index) {
  if (index >= kClothPalette.size() || canvas.width != kWidth || canvas.height != kHeight || !canvas_ok(canvas)) {
    return;
  }
  const ClothSwatch& swatch = kClothPalette[index];
  std::uint8_t* out = canvas.pixels.data();
  for (std::uint32_t y = 0; y < kHeight; ++y) {
    for (std::uint32_t x = 0; x < kWidth; ++x) {
      const Rgb p = cloth_pixel(swatch, x, y);
      *out++ = to_byte(p.r);
      *out++ = to_byte(p.g);
      *out++ = to_byte(p.b);
    }
  }
}

void cloth_texture_paint(CoverCanvas& canvas, std::size_t index) {
  if (index >= kClothPalette.size() || canvas.width != kWidth || canvas.height != kHeight || !canvas_ok(canvas)) {
    return;
  }
  cloth_texture_base(canvas, index);
  for (const detail::ClothFleck& f : detail::cloth_flecks(index)) {
    fill_rect_blend(canvas, f.x, f.y, f.width, f.height, f.light ? pack_rgb({255, 255, 245}) : 0u,
                    f.light ? 0.024f : 0.028f);
  }
}

void fill_rect_blend(CoverCanvas& canvas, std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height,
                     std::uint32_t colour, float alpha) {
  if (!canvas_ok(canvas)) return;
  // 64-bit ends: x + width must not overflow for rectangles far off the canvas.
  const std::int64_t x0 = std::max<std::int64_t>(x, 0);
  const std::int64_t y0 = std::max<std::int64_t>(y, 0);
  const std::int64_t x1 = std::min<std::int64_t>(std::int64_t{x} + width, canvas.width);
  const std::int64_t y1 = std::min<std::int64_t>(std::int64_t{y} + height, canvas.height);
  if (x1 <= x0 || y1 <= y0) return;
  const float a = std::isnan(alpha) ? 0.0f : std::clamp(alpha, 0.0f, 1.0f);
  const float keep = 1.0f - a;
  const float channel[3] = {static_cast<float>(colour & 0xFF) * a, static_cast<float>((colour >> 8) & 0xFF) * a,
                            static_cast<float>((colour >> 16) & 0xFF) * a};
  for (std::int64_t py = y0; py < y1; ++py) {
    std::uint8_t* p = canvas.pixels.data() + (static_cast<std::size_t>(py) * canvas.width + x0) * 3;
    for (std::int64_t px = x0; px < x1; ++px) {
      for (int c = 0; c < 3; ++c, ++p) {
        *p = to_byte(std::round(static_cast<float>(*p) * keep + channel[c]));
      }
    }
  }
}

}  // namespace tarno::meta
