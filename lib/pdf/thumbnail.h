// The first page of a loaded PDF as a bounded JPEG picture, and the page size
// rule shared with the text probe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "pdf/document.h"

class Page;

namespace tarno::pdf {

struct Box {
  double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
};

struct BoxSize {
  float width = 0;
  float height = 0;
};

// Size in points of a page from its media box, crop box and rotation; a
// degenerate box counts as A4 portrait.
[[nodiscard]] BoxSize page_box_size(const Box& media, const Box& crop, int rotate);
[[nodiscard]] BoxSize page_box_size(const Page& page);

struct PixelPlan {
  double scale = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// Scale and pixel size of the picture of a W x H page fitting `size` x
// 2`size` (at most 3x enlarged, `size` at least 64); nothing when degenerate
// or above `max_pixels`.
[[nodiscard]] std::optional<PixelPlan> thumbnail_plan(BoxSize page, std::uint64_t max_pixels, std::uint32_t size);

// Renders page 1 on white and encodes it as JPEG quality 85; nothing on any
// failure.
[[nodiscard]] std::optional<std::string> pdf_first_page_jpeg(const PdfDocument& doc, std::uint64_t max_pixels,
                                                             std::uint32_t size);

}  // namespace tarno::pdf
