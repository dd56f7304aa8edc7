// Comic page analysis. All loops run over a raster of at most 640 x 640; the
// cut recursion stops at depth 12 and at 64 panels.
#include "bookserve/panels.h"

#include <algorithm>
#include <cmath>

#include "meta/image_decode.h"
#include "reader/sniff.h"

namespace tarno::bookserve {
namespace {

using Fail = tl::unexpected<ReaderError>;

struct Rect {
  std::uint64_t x0, y0, x1, y1;
};

struct Params {
  std::uint64_t min_w, min_h, gutter_w, gutter_h;
  std::uint8_t background;
  bool rtl;
};

std::uint64_t round_half_away(float v) { return static_cast<std::uint64_t>(std::lround(v)); }

class Ink {
 public:
  Ink(const GreyImage& img, std::uint8_t background) : img_(img), b_(background) {}
  bool at(std::uint64_t x, std::uint64_t y) const {
    const int p = img_.pixels[y * img_.width + x];
    return std::abs(p - b_) > 24;
  }
  // Ink pixels of row y in [x0, x1), stopping once `stop` is passed.
  std::uint64_t row(std::uint64_t y, std::uint64_t x0, std::uint64_t x1, std::uint64_t stop) const {
    std::uint64_t n = 0;
    for (std::uint64_t x = x0; x < x1 && n <= stop; ++x) n += at(x, y);
    return n;
  }
  std::uint64_t column(std::uint64_t x, std::uint64_t y0, std::uint64_t y1, std::uint64_t stop) const {
    std::uint64_t n = 0;
    for (std::uint64_t y = y0; y < y1 && n <= stop; ++y) n += at(x, y);
    return n;
  }

 private:
  const GreyImage& img_;
  int b_;
};

// Splits along runs of content-free lines. `rows`: horizontal gutters.
std::vector<Rect> split(const Ink& ink, Rect r, std::uint64_t min_gutter, std::uint64_t min_band, bool rows) {
  const std::uint64_t a0 = rows ? r.y0 : r.x0, a1 = rows ? r.y1 : r.x1;
  const std::uint64_t b0 = rows ? r.x0 : r.y0, b1 = rows ? r.x1 : r.y1;
  const std::uint64_t threshold = (b1 - b0) / 200;
  auto content = [&](std::uint64_t a) {
    return (rows ? ink.row(a, b0, b1, threshold) : ink.column(a, b0, b1, threshold)) > threshold;
  };
  std::vector<std::pair<std::uint64_t, std::uint64_t>> gutters;
  std::uint64_t a = a0;
  while (a < a1) {
    if (content(a)) {
      ++a;
      continue;
    }
    const std::uint64_t g0 = a;
    while (a < a1 && !content(a)) ++a;
    if (a >= a1) break;  // a run reaching the end is no gap
    const std::uint64_t g1 = a;
    if (g0 <= a0 || g1 - g0 < min_gutter) continue;
    // A stroke crossing the gap keeps both sides together.
    const std::uint64_t cross = (6 * (g1 - g0) + 9) / 10;
    bool crossed = false;
    for (std::uint64_t b = b0; b < b1 && !crossed; ++b) {
      std::uint64_t n = 0;
      for (std::uint64_t k = g0; k < g1 && n < cross; ++k) n += rows ? ink.at(b, k) : ink.at(k, b);
      crossed = n >= cross;
    }
    if (!crossed) gutters.emplace_back(g0, g1);
  }
  if (gutters.empty()) return {};
  std::vector<Rect> bands;
  std::uint64_t start = a0;
  auto add = [&](std::uint64_t s, std::uint64_t e) {
    if (e > s) bands.push_back(rows ? Rect{b0, s, b1, e} : Rect{s, b0, e, b1});
  };
  for (const auto& [g0, g1] : gutters) {
    add(start, g0);
    start = g1;
  }
  add(start, a1);
  const auto wide = std::count_if(bands.begin(), bands.end(),
                                  [&](const Rect& b) { return (rows ? b.y1 - b.y0 : b.x1 - b.x0) >= min_band; });
  if (wide < 2) return {};
  return bands;
}

void panel_split(const Ink& ink, const Params& p, Rect r, int depth, std::vector<Rect>& out) {
  if (out.size() > 63) return;
  const std::uint64_t row_t = (r.x1 - r.x0) / 200;
  std::optional<std::uint64_t> top, bottom;
  for (std::uint64_t y = r.y0; y < r.y1; ++y)
    if (ink.row(y, r.x0, r.x1, row_t) > row_t) {
      if (!top) top = y;
      bottom = y;
    }
  if (!top) return;
  const std::uint64_t th = *bottom + 1 - *top;
  const std::uint64_t col_t = th / 200;
  std::optional<std::uint64_t> left, right;
  for (std::uint64_t x = r.x0; x < r.x1; ++x)
    if (ink.column(x, *top, *bottom + 1, col_t) > col_t) {
      if (!left) left = x;
      right = x;
    }
  if (!left) return;
  const Rect t{*left, *top, *right + 1, *bottom + 1};
  const std::uint64_t w = t.x1 - t.x0, h = t.y1 - t.y0;
  if (w < p.min_w || h < p.min_h) return;
  const std::uint64_t area = w * h;
  const std::uint64_t need = std::min(std::max<std::uint64_t>(area / 500, 8), area);
  std::uint64_t count = 0;
  for (std::uint64_t y = t.y0; y < t.y1 && count < need; ++y) count += ink.row(y, t.x0, t.x1, need);
  if (count < need) return;
  if (depth >= 12) {
    out.push_back(t);
    return;
  }
  if (auto bands = split(ink, t, p.gutter_h, p.min_h, true); !bands.empty()) {
    for (const Rect& b : bands) panel_split(ink, p, b, depth + 1, out);
    return;
  }
  auto columns = split(ink, t, p.gutter_w, p.min_w, false);
  if (columns.empty()) {
    out.push_back(t);
    return;
  }
  if (p.rtl) std::reverse(columns.begin(), columns.end());
  for (const Rect& c : columns) panel_split(ink, p, c, depth + 1, out);
}

}  // namespace

ReaderResult<GreyImage> comic_page_decode(const ComicBook& comic, std::uint64_t page) {
  auto bytes = comic_page_read(comic, page);
  if (!bytes) return Fail(bytes.error());
  auto dims = comic_page_dimensions(bytes->bytes);
  if (!dims) return Fail(dims.error());
  auto image =
      meta::image_decode_bounded(std::string_view(bytes->bytes), meta::ImageDecodeLimits{50000000, 536870912, 12000});
  if (!image) return Fail(image.error() == meta::CoverError::TooLarge ? ReaderError::too_large : ReaderError::corrupt);
  if (image->width == 0 || image->height == 0) return Fail(ReaderError::corrupt);
  GreyImage grey;
  grey.width = image->width;
  grey.height = image->height;
  grey.pixels.resize(grey.width * grey.height);
  const std::uint8_t* px = image->rgba.data();
  for (std::size_t i = 0; i < grey.pixels.size(); ++i, px += 4)
    grey.pixels[i] = static_cast<std::uint8_t>((299u * px[0] + 587u * px[1] + 114u * px[2] + 500u) / 1000u);
  return grey;
}

std::optional<GreyImage> grey_downscale(const std::vector<std::uint8_t>& pixels, std::uint64_t width,
                                        std::uint64_t height) {
  if (width == 0 || height == 0 || pixels.size() / width < height) return std::nullopt;
  if (width <= 640 && height <= 640)
    return GreyImage{
        std::vector<std::uint8_t>(pixels.begin(), pixels.begin() + static_cast<std::ptrdiff_t>(width * height)), width,
        height};
  std::uint64_t w, h;
  if (width < height) {
    h = 640;
    w = std::max<std::uint64_t>(width * 640 / height, 1);
  } else {
    w = 640;
    h = std::max<std::uint64_t>(height * 640 / width, 1);
  }
  GreyImage out{std::vector<std::uint8_t>(w * h), w, h};
  for (std::uint64_t r = 0; r < h; ++r) {
    const std::uint64_t r0 = height * r / h;
    const std::uint64_t re = std::max(r0 + 1, height * (r + 1) / h);
    const std::uint64_t rm = std::min((r0 + std::min(re, height)) / 2, height - 1);
    for (std::uint64_t c = 0; c < w; ++c) {
      const std::uint64_t c0 = width * c / w;
      const std::uint64_t ce = std::max(c0 + 1, width * (c + 1) / w);
      const std::uint64_t cm = std::min((c0 + std::min(ce, width)) / 2, width - 1);
      const unsigned sum =
          pixels[r0 * width + c0] + pixels[r0 * width + cm] + pixels[rm * width + c0] + pixels[rm * width + cm];
      out.pixels[r * w + c] = static_cast<std::uint8_t>(sum / 4);
    }
  }
  return out;
}

std::pair<std::uint8_t, float> page_background(const GreyImage& img) {
  if (img.width == 0 || img.height == 0) return {255, 0.0f};
  std::vector<std::uint8_t> border;
  const std::uint64_t bands = std::min<std::uint64_t>(2, img.height);
  auto row = [&](std::uint64_t y) {
    for (std::uint64_t x = 0; x < img.width; ++x) border.push_back(img.pixels[y * img.width + x]);
  };
  for (std::uint64_t y = 0; y < bands; ++y) row(y);
  for (std::uint64_t y = std::max(bands, img.height - bands); y < img.height; ++y) row(y);
  const std::uint64_t sides = std::min<std::uint64_t>(2, img.width);
  for (std::uint64_t y = bands; y + bands < img.height; ++y) {
    for (std::uint64_t x = 0; x < sides; ++x) border.push_back(img.pixels[y * img.width + x]);
    for (std::uint64_t x = std::max(sides, img.width - sides); x < img.width; ++x)
      border.push_back(img.pixels[y * img.width + x]);
  }
  std::uint64_t histogram[32] = {};
  for (std::uint8_t p : border) ++histogram[p / 8];
  int mode = 0;
  for (int b = 1; b < 32; ++b)
    if (histogram[b] >= histogram[mode]) mode = b;
  const int centre = 8 * mode + 4;
  std::uint64_t sum = 0, n = 0;
  for (std::uint8_t p : border)
    if (std::abs(p - centre) <= 16) {
      sum += p;
      ++n;
    }
  const int level = n ? static_cast<int>(sum / n) : centre;
  std::uint64_t match = 0;
  for (std::uint8_t p : border) match += std::abs(p - level) <= 24;
  return {static_cast<std::uint8_t>(level), static_cast<float>(match) / static_cast<float>(border.size())};
}

std::vector<Panel> comic_page_panels(const GreyImage& img, std::uint8_t background, bool rtl) {
  if (img.width == 0 || img.height == 0) return {};
  const float w = static_cast<float>(img.width), h = static_cast<float>(img.height);
  const Params p{std::max<std::uint64_t>(round_half_away(0.05f * w), 4),
                 std::max<std::uint64_t>(round_half_away(0.05f * h), 4),
                 std::max<std::uint64_t>(round_half_away(0.005f * w), 2),
                 std::max<std::uint64_t>(round_half_away(0.005f * h), 2),
                 background,
                 rtl};
  const Ink ink(img, background);
  std::vector<Rect> rects;
  panel_split(ink, p, Rect{0, 0, img.width, img.height}, 0, rects);
  if (rects.size() < 2) return {};
  const float iw = 1.0f / w, ih = 1.0f / h;
  std::vector<Panel> out;
  for (const Rect& r : rects)
    out.push_back(
        {std::min(r.x0 * iw, 1.0f), std::min(r.y0 * ih, 1.0f), std::min(r.x1 * iw, 1.0f), std::min(r.y1 * ih, 1.0f)});
  return out;
}

std::optional<CropBox> page_crop_box(const GreyImage& img) {
  const std::uint64_t w = img.width, h = img.height;
  if (w < 16 || h < 16) return std::nullopt;
  const auto [b, f] = page_background(img);
  if (!(b <= 30 || b >= 225) || f < 0.7f) return std::nullopt;
  const Ink ink(img, b);
  const std::uint64_t row_t = w / 100;
  std::optional<std::uint64_t> top, bottom;
  for (std::uint64_t y = 0; y < h && !top; ++y)
    if (ink.row(y, 0, w, row_t) > row_t) top = y;
  if (!top) return std::nullopt;
  for (std::uint64_t y = h; y-- > *top && !bottom;)
    if (ink.row(y, 0, w, row_t) > row_t) bottom = y;
  const std::uint64_t bottom_end = *bottom + 1;
  const std::uint64_t col_t = (bottom_end - *top) / 100;
  std::optional<std::uint64_t> left, right;
  for (std::uint64_t x = 0; x < w; ++x)
    if (ink.column(x, *top, bottom_end, col_t) > col_t) {
      if (!left) left = x;
      right = x;
    }
  if (!left) return std::nullopt;
  float x0 = static_cast<float>(*left) / static_cast<float>(w), y0 = static_cast<float>(*top) / static_cast<float>(h);
  float x1 = static_cast<float>(*right + 1) / static_cast<float>(w),
        y1 = static_cast<float>(bottom_end) / static_cast<float>(h);
  if (x1 - x0 < 0.1f || y1 - y0 < 0.1f) return std::nullopt;
  if (x1 - x0 > 0.98f && y1 - y0 > 0.98f && std::max({x0, y0, 1 - x1, 1 - y1}) < 0.015f) return std::nullopt;
  x0 = std::max(x0 - 0.005f, 0.0f);
  y0 = std::max(y0 - 0.005f, 0.0f);
  x1 = std::min(x1 + 0.005f, 1.0f);
  y1 = std::min(y1 + 0.005f, 1.0f);
  if (x0 <= 0.001f && y0 <= 0.001f && x1 >= 0.999f && y1 >= 0.999f) return std::nullopt;
  return CropBox{x0, y0, x1, y1};
}

std::optional<std::optional<CropBox>> CropCache::find(std::uint64_t page) {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(page);
  if (it == entries_.end()) return std::nullopt;
  return it->second;
}

void CropCache::insert(std::uint64_t page, std::optional<CropBox> box) {
  std::lock_guard lock(mutex_);
  if (entries_.size() >= 256) entries_.clear();
  entries_[page] = box;
}

ReaderResult<std::optional<CropBox>> comic_page_crop(CropCache& cache, const ComicBook& comic, std::uint64_t page) {
  if (auto hit = cache.find(page)) return *hit;
  auto grey = comic_page_decode(comic, page);
  if (!grey) return Fail(grey.error());
  std::optional<CropBox> box;
  if (auto small = grey_downscale(grey->pixels, grey->width, grey->height)) box = page_crop_box(*small);
  cache.insert(page, box);
  return box;
}

}  // namespace tarno::bookserve
