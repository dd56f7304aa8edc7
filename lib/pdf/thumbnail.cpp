#include "pdf/thumbnail.h"

#include <Page.h>
#include <PDFDoc.h>
#include <SplashOutputDev.h>
#include <splash/SplashBitmap.h>

#include <algorithm>
#include <cmath>

#include "image/encode.h"

namespace tarno::pdf {

BoxSize page_box_size(const Box& media, const Box& crop, int rotate) {
  const double left = std::max(media.x1, crop.x1);
  const double right = std::max(left, std::min(media.x2, crop.x2));
  const double bottom = std::max(media.y1, crop.y1);
  const double top = std::max(bottom, std::min(media.y2, crop.y2));
  auto w = static_cast<float>(right - left);
  auto h = static_cast<float>(top - bottom);
  constexpr float kTiny = 1.0f / 4096.0f;
  BoxSize size;
  if (std::fabs(w) <= kTiny || std::fabs(h) <= kTiny) {
    size = {595.2756f, 841.8898f};
  } else {
    size = {std::max(w, 1.0f), std::max(h, 1.0f)};
  }
  const int quarter = ((rotate % 360) + 360) % 360;
  if (quarter == 90 || quarter == 270) std::swap(size.width, size.height);
  return size;
}

BoxSize page_box_size(const Page& page) {
  const PDFRectangle* m = page.getMediaBox();
  const PDFRectangle* c = page.getCropBox();
  return page_box_size(Box{m->x1, m->y1, m->x2, m->y2}, Box{c->x1, c->y1, c->x2, c->y2}, page.getRotate());
}

std::optional<PixelPlan> thumbnail_plan(BoxSize page, std::uint64_t max_pixels, std::uint32_t size) {
  const double w = page.width;
  const double h = page.height;
  if (!std::isfinite(w) || !std::isfinite(h) || w <= 1 || h <= 1) return std::nullopt;
  const double m = std::max<std::uint32_t>(size, 64);
  const double s = std::min({m / w, 2 * m / h, 3.0});
  if (!(s > 0)) return std::nullopt;
  const double pw = std::round(w * s);
  const double ph = std::round(h * s);
  if (pw < 1 || pw > m + 1 || ph < 1 || ph > 2 * m + 1 || pw > 65'535 || ph > 65'535) return std::nullopt;
  const auto uw = static_cast<std::uint32_t>(pw);
  const auto uh = static_cast<std::uint32_t>(ph);
  if (static_cast<std::uint64_t>(uw) * uh > max_pixels) return std::nullopt;
  return PixelPlan{s, uw, uh};
}

std::optional<std::string> pdf_first_page_jpeg(const PdfDocument& doc, std::uint64_t max_pixels, std::uint32_t size) {
  PDFDoc& parser = doc.parser();
  if (parser.getNumPages() < 1) return std::nullopt;
  Page* page = parser.getPage(1);
  if (page == nullptr) return std::nullopt;
  const auto plan = thumbnail_plan(page_box_size(*page), max_pixels, size);
  if (!plan) return std::nullopt;
  SplashColor paper;
  paper[0] = paper[1] = paper[2] = 255;
  SplashOutputDev out(splashModeRGB8, 4, false, paper);
  out.setFontAntialias(true);
  out.setVectorAntialias(true);
  out.startDoc(&parser);
  const double dpi = 72.0 * plan->scale;
  parser.displayPageSlice(&out, 1, dpi, dpi, 0, false, true, false, -1, -1, -1, -1);
  SplashBitmap* bitmap = out.getBitmap();
  if (bitmap == nullptr || bitmap->getWidth() <= 0 || bitmap->getHeight() <= 0) return std::nullopt;
  // The picture must stay inside the budget checked above, whatever the
  // renderer's own rounding made of it.
  const auto bw = static_cast<std::uint64_t>(bitmap->getWidth());
  const auto bh = static_cast<std::uint64_t>(bitmap->getHeight());
  if (bw * bh > max_pixels) return std::nullopt;
  return image::jpeg_encode_rgb(bitmap->getDataPtr(), static_cast<std::uint32_t>(bw), static_cast<std::uint32_t>(bh),
                                static_cast<std::size_t>(bitmap->getRowSize()), 85);
}

}  // namespace tarno::pdf
