// Drawing cover text: outlines are flattened into straight segments, each
// glyph's exact-area coverage is accumulated per row (an area cell plus a
// carry to the right), and the colour is blended by that coverage.
// Arithmetic is 32-bit float in the order written, so covers repeat exactly.
#include <algorithm>
#include <cmath>
#include <limits>

#include "meta/cover_font.h"

namespace tarno::meta {
namespace {

constexpr float kMinSegmentHeight = 0.00001f;
constexpr float kQuadTolerance = 0.04f;  // squared: 0.2 pixel
constexpr float kCubicTolerance = 0.36f;
constexpr int kMaxDepth = 7;
constexpr float kMinCoverage = 0.004f;

OutlinePoint mid(OutlinePoint a, OutlinePoint b) { return {(a.x + b.x) / 2.0f, (a.y + b.y) / 2.0f}; }

// Float to integer for pixel positions: saturating, NaN gives 0. The range
// stays well inside int64 so that later sums cannot overflow.
std::int64_t to_pixel(float v) {
  if (std::isnan(v)) return 0;
  return static_cast<std::int64_t>(std::clamp(v, -2147483648.0f, 2147483520.0f));
}

std::uint8_t blend_channel(std::uint8_t old, float alpha, std::uint32_t channel) {
  const float v = std::round(static_cast<float>(old) * (1.0f - alpha) + alpha * static_cast<float>(channel));
  return static_cast<std::uint8_t>(std::clamp(v, 0.0f, 255.0f));
}

}  // namespace

OutlineFlattener::OutlineFlattener(float scale_value, float origin_x_value, float baseline_y_value)
    : scale(scale_value), origin_x(origin_x_value), baseline_y(baseline_y_value) {
  segments.reserve(64);
}

OutlinePoint OutlineFlattener::map(float x, float y) const { return {origin_x + scale * x, baseline_y - scale * y}; }

void OutlineFlattener::add(OutlinePoint a, OutlinePoint b) {
  if (std::fabs(a.y - b.y) > kMinSegmentHeight) segments.push_back({a.x, a.y, b.x, b.y});
}

void OutlineFlattener::move_to(float x, float y) { current = contour_start = map(x, y); }

void OutlineFlattener::line_to(float x, float y) {
  const OutlinePoint p = map(x, y);
  add(current, p);
  current = p;
}

void OutlineFlattener::quad_to(float cx, float cy, float x, float y) {
  const OutlinePoint p = map(x, y);
  flatten_quad(current, map(cx, cy), p, 0);
  current = p;
}

void OutlineFlattener::cubic_to(float c1x, float c1y, float c2x, float c2y, float x, float y) {
  const OutlinePoint p = map(x, y);
  flatten_cubic(current, map(c1x, c1y), map(c2x, c2y), p, 0);
  current = p;
}

void OutlineFlattener::close() {
  add(current, contour_start);
  current = contour_start;
}

void OutlineFlattener::flatten_quad(OutlinePoint p0, OutlinePoint c, OutlinePoint p1, int depth) {
  if (depth > kMaxDepth) {
    add(p0, p1);
    return;
  }
  const OutlinePoint m0 = mid(p0, p1);
  const float dx = c.x - m0.x;
  const float dy = c.y - m0.y;
  if (dx * dx + dy * dy <= kQuadTolerance) {
    add(p0, p1);
    return;
  }
  const OutlinePoint q0 = mid(p0, c);
  const OutlinePoint q1 = mid(c, p1);
  const OutlinePoint m = mid(q0, q1);
  flatten_quad(p0, q0, m, depth + 1);
  flatten_quad(m, q1, p1, depth + 1);
}

void OutlineFlattener::flatten_cubic(OutlinePoint p0, OutlinePoint c1, OutlinePoint c2, OutlinePoint p1, int depth) {
  const float ux = 3.0f * c1.x - 2.0f * p0.x - p1.x;
  const float uy = 3.0f * c1.y - 2.0f * p0.y - p1.y;
  const float vx = 3.0f * c2.x - p0.x - 2.0f * p1.x;
  const float vy = 3.0f * c2.y - p0.y - 2.0f * p1.y;
  if (depth > kMaxDepth || std::max(ux * ux, vx * vx) + std::max(uy * uy, vy * vy) <= kCubicTolerance) {
    add(p0, p1);
    return;
  }
  const OutlinePoint a = mid(p0, c1);
  const OutlinePoint b = mid(c1, c2);
  const OutlinePoint c = mid(c2, p1);
  const OutlinePoint d = mid(a, b);
  const OutlinePoint e = mid(b, c);
  const OutlinePoint m = mid(d, e);
  flatten_cubic(p0, a, d, m, depth + 1);
  flatten_cubic(m, e, c, p1, depth + 1);
}

namespace detail {

namespace {

struct Coverage {
  std::int64_t x0, y0, x1, y1;
  std::int64_t w, h;
  std::vector<float> area;   // h rows of w cells
  std::vector<float> carry;  // h rows of w + 1 cells

  void deposit(std::int64_t row, std::int64_t column, float amount, float middle) {
    if (column >= x1) return;
    float* carry_row = carry.data() + row * (w + 1);
    if (column < x0) {
      carry_row[0] += amount;  // left of the box: covers the whole row from its first pixel
      return;
    }
    const std::int64_t j = column - x0;
    area[static_cast<std::size_t>(row * w + j)] += amount * (static_cast<float>(column + 1) - middle);
    carry_row[j + 1] += amount;
  }

  void add_segment(const OutlineFlattener::Segment& s) {
    const float dir = s.y1 > s.y0 ? 1.0f : -1.0f;
    const bool down = s.y1 > s.y0;
    const float xt = down ? s.x0 : s.x1;
    const float yt = down ? s.y0 : s.y1;
    const float xu = down ? s.x1 : s.x0;
    const float yu = down ? s.y1 : s.y0;
    if (!(yu > yt)) return;  // flat: encloses nothing
    const float inverse_height = 1.0f / (yu - yt);
    const std::int64_t first = std::max(to_pixel(std::floor(yt)), y0);
    const std::int64_t last = std::min(to_pixel(std::ceil(yu)), y1);
    for (std::int64_t r = first; r < last; ++r) {
      const float ya = std::max(yt, static_cast<float>(r));
      const float yb = std::min(yu, static_cast<float>(r + 1));
      if (!(yb > ya)) continue;
      const float xa = ((ya - yt) * (xu - xt)) * inverse_height + xt;
      const float xb = ((yb - yt) * (xu - xt)) * inverse_height + xt;
      const float dy = yb - ya;
      const float lo = std::min(xa, xb);
      const float hi = std::max(xa, xb);
      const std::int64_t c0 = to_pixel(std::floor(lo));
      const std::int64_t c1 = to_pixel(std::floor(hi));
      const std::int64_t row = r - y0;
      if (c0 == c1) {
        deposit(row, c0, dy * dir, (xa + xb) / 2.0f);
        continue;
      }
      const float per_x = dy * (1.0f / std::fabs(xb - xa)) * dir;
      // Columns left of the box all land in the row's first carry cell and
      // columns right of it add nothing, so only the box's columns are walked:
      // the work stays bounded however far a segment reaches.
      std::int64_t c = c0;
      if (c < x0) {
        const float m = std::min(hi, static_cast<float>(x0));
        if (m > lo) deposit(row, c, (m - lo) * per_x, (lo + m) / 2.0f);
        c = x0;
      }
      for (; c <= std::min(c1, x1 - 1); ++c) {
        const float l = std::max(lo, static_cast<float>(c));
        const float m = std::min(hi, static_cast<float>(c + 1));
        if (!(m > l)) continue;
        deposit(row, c, (m - l) * per_x, (l + m) / 2.0f);
      }
    }
  }
};

}  // namespace

void rasterise_segments(CoverCanvas& canvas, const std::vector<OutlineFlattener::Segment>& segments,
                        std::uint32_t colour, float opacity) {
  if (segments.empty() || canvas.pixels.size() != std::size_t{canvas.width} * canvas.height * 3) return;
  float min_x = std::numeric_limits<float>::infinity();
  float min_y = min_x;
  float max_x = -min_x;
  float max_y = -min_x;
  for (const auto& s : segments) {
    for (const float x : {s.x0, s.x1}) {
      if (std::isnan(x)) continue;
      min_x = std::min(min_x, x);
      max_x = std::max(max_x, x);
    }
    for (const float y : {s.y0, s.y1}) {
      if (std::isnan(y)) continue;
      min_y = std::min(min_y, y);
      max_y = std::max(max_y, y);
    }
  }
  Coverage cov;
  cov.x0 = std::max<std::int64_t>(to_pixel(std::floor(min_x)), 0);
  cov.y0 = std::max<std::int64_t>(to_pixel(std::floor(min_y)), 0);
  cov.x1 = std::min<std::int64_t>(to_pixel(std::ceil(max_x)), canvas.width);
  cov.y1 = std::min<std::int64_t>(to_pixel(std::ceil(max_y)), canvas.height);
  cov.w = cov.x1 - cov.x0;
  cov.h = cov.y1 - cov.y0;
  if (cov.w <= 0 || cov.h <= 0) return;
  cov.area.assign(static_cast<std::size_t>(cov.w * cov.h), 0.0f);
  cov.carry.assign(static_cast<std::size_t>(cov.h * (cov.w + 1)), 0.0f);
  for (const auto& s : segments) {
    if (std::isnan(s.x0) || std::isnan(s.y0) || std::isnan(s.x1) || std::isnan(s.y1)) continue;
    cov.add_segment(s);
  }
  const std::uint32_t channels[3] = {colour & 0xFF, (colour >> 8) & 0xFF, (colour >> 16) & 0xFF};
  for (std::int64_t k = 0; k < cov.h; ++k) {
    float running = 0.0f;
    const float* area_row = cov.area.data() + k * cov.w;
    const float* carry_row = cov.carry.data() + k * (cov.w + 1);
    std::uint8_t* pixel = canvas.pixels.data() + (static_cast<std::size_t>(cov.y0 + k) * canvas.width + cov.x0) * 3;
    for (std::int64_t j = 0; j < cov.w; ++j, pixel += 3) {
      running = running + carry_row[j];
      const float coverage = std::min(std::fabs(running + area_row[j]), 1.0f);
      if (!(coverage > kMinCoverage)) continue;
      const float alpha = std::clamp(coverage * opacity, 0.0f, 1.0f);
      if (std::isnan(alpha)) continue;
      for (int c = 0; c < 3; ++c) pixel[c] = blend_channel(pixel[c], alpha, channels[c]);
    }
  }
}

}  // namespace detail

void cover_line_draw(CoverCanvas& canvas, CoverFace& face, std::string_view text, std::uint32_t colour, float size,
                     float tracking, float centre_x, float baseline_y, float opacity) {
  const std::u32string chars = utf8_chars(text);
  if (chars.empty()) return;
  float pen_x = centre_x - 0.5f * cover_line_measure(face, text, size, tracking);
  const float scale = size / face.units_per_em();
  CoverGlyph previous;
  for (std::size_t i = 0; i < chars.size(); ++i) {
    const CoverGlyph g = face.glyph(chars[i]).value_or(CoverGlyph{});
    if (i > 0) pen_x = pen_x + cover_pair_kerning(face, previous, g) * scale;
    OutlineFlattener flattener(scale, pen_x, baseline_y);
    if (face.outline(g, flattener) && !flattener.segments.empty()) {
      detail::rasterise_segments(canvas, flattener.segments, colour, opacity);
    }
    pen_x = pen_x + face.advance(g).value_or(0.0f) * scale + tracking;
    previous = g;
  }
}

}  // namespace tarno::meta
