// Comic page analysis on a small grey raster (at most 640 x 640): the page's
// background level from its two-pixel border, the content crop box found by
// scanning in from the edges, and the panels found by cutting the page
// recursively along blank gutters (horizontal cuts first, right-to-left
// reading honoured). Decoding is bounded; the analyses never fail.
//   auto grey = comic_page_decode(comic, 3);
//   auto small = grey_downscale(grey->pixels, grey->width, grey->height);
//   auto [level, match] = page_background(*small);
//   auto panels = comic_page_panels(*small, level, comic.right_to_left);
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "bookserve/comic.h"

namespace tarno::bookserve {

struct GreyImage {
  std::vector<std::uint8_t> pixels;  // row-major, 0 black to 255 white
  std::uint64_t width = 0;
  std::uint64_t height = 0;
};

struct Panel {
  float left, top, right, bottom;  // fractions of the page
};
using CropBox = Panel;

// not_found, forbidden (no image), too_large, corrupt.
[[nodiscard]] ReaderResult<GreyImage> comic_page_decode(const ComicBook& comic, std::uint64_t page);
[[nodiscard]] std::optional<GreyImage> grey_downscale(const std::vector<std::uint8_t>& pixels, std::uint64_t width,
                                                      std::uint64_t height);
// (background level, fraction of border pixels within 24 levels of it).
[[nodiscard]] std::pair<std::uint8_t, float> page_background(const GreyImage& image);
// Fewer than two panels gives the empty list.
[[nodiscard]] std::vector<Panel> comic_page_panels(const GreyImage& image, std::uint8_t background, bool right_to_left);
// Nothing: do not crop.
[[nodiscard]] std::optional<CropBox> page_crop_box(const GreyImage& image);

// The per-session crop results by page, emptied before an insert past 256.
class CropCache {
 public:
  [[nodiscard]] std::optional<std::optional<CropBox>> find(std::uint64_t page);
  void insert(std::uint64_t page, std::optional<CropBox> box);

 private:
  std::mutex mutex_;
  std::unordered_map<std::uint64_t, std::optional<CropBox>> entries_;
};

// The crop job: cached result, else decode, downscale and measure; decoding
// failures pass through uncached.
[[nodiscard]] ReaderResult<std::optional<CropBox>> comic_page_crop(CropCache& cache, const ComicBook& comic,
                                                                   std::uint64_t page);

}  // namespace tarno::bookserve
