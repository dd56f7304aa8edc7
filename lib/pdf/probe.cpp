#include "pdf/probe.h"

#include <GfxState.h>
#include <OutputDev.h>
#include <PDFDoc.h>
#include <Page.h>

#include <unicode/uchar.h>

#include <algorithm>
#include <cmath>

#include "pdf/thumbnail.h"

namespace tarno::pdf {

std::string_view pdf_text_kind_name(PdfTextKind kind) {
  switch (kind) {
    case PdfTextKind::text:
      return "text";
    case PdfTextKind::scanned_with_text:
      return "scanned_with_text";
    case PdfTextKind::scanned:
      return "scanned";
    case PdfTextKind::garbled_text:
      return "garbled_text";
  }
  return "scanned";
}

std::vector<std::uint64_t> probe_sample_pages(std::uint64_t n) {
  std::vector<std::uint64_t> pages;
  if (n <= 5) {
    for (std::uint64_t i = 0; i < n; ++i) pages.push_back(i);
    return pages;
  }
  const std::uint64_t last = n - 1;
  return {0, last / 4, last / 2, 3 * last / 4, last};
}

PdfTextKind probe_classify(const ProbeTotals& t) {
  const std::uint64_t total = t.visible + t.undecodable + t.invisible;
  if (total < 10) return PdfTextKind::scanned;
  if (static_cast<double>(t.undecodable) / static_cast<double>(total) > 0.25) return PdfTextKind::garbled_text;
  if (t.visible <= 9 && t.invisible >= 10) return PdfTextKind::scanned_with_text;
  const double pages = static_cast<double>(std::max<std::uint64_t>(t.pages, 1));
  if (static_cast<double>(t.image_pages) / pages >= 0.7 && static_cast<double>(t.visible) / pages < 40) {
    return t.invisible < 10 ? PdfTextKind::scanned : PdfTextKind::scanned_with_text;
  }
  return PdfTextKind::text;
}

namespace {

bool undecodable_char(Unicode c) {
  return c == 0xFFFD || (c >= 0xE000 && c <= 0xF8FF) || (c >= 0xF0000 && c <= 0xFFFFD) || c <= 0x08 ||
         (c >= 0x0E && c <= 0x1F) || (c >= 0x7F && c <= 0x84) || (c >= 0x86 && c <= 0x9F);
}

// Counts glyph paintings and image coverage of one page.
class ProbeDevice final : public OutputDev {
 public:
  ProbeDevice(double page_area, std::uint64_t budget) : page_area_(page_area), budget_(budget) {}

  bool upsideDown() override { return true; }
  bool useDrawChar() override { return true; }
  bool interpretType3Chars() override { return false; }

  void drawChar(GfxState* state, double, double, double, double, double, double, CharCode, int, const Unicode* u,
                int u_len) override {
    const int mode = state->getRender() & 7;
    const int paintings = (mode == 2 || mode == 6) ? 2 : 1;
    const bool invisible = mode == 3 || mode == 7;
    for (int k = 0; k < paintings; ++k) count_glyph(u, u_len, invisible);
  }

  void drawImageMask(GfxState* state, Object* ref, Stream* str, int width, int height, bool invert, bool interpolate,
                     bool inline_img) override {
    note_image(state);
    OutputDev::drawImageMask(state, ref, str, width, height, invert, interpolate, inline_img);
  }
  void drawImage(GfxState* state, Object* ref, Stream* str, int width, int height, GfxImageColorMap* color_map,
                 bool interpolate, const int* mask_colors, bool inline_img) override {
    note_image(state);
    OutputDev::drawImage(state, ref, str, width, height, color_map, interpolate, mask_colors, inline_img);
  }
  void drawMaskedImage(GfxState* state, Object* ref, Stream* str, int width, int height, GfxImageColorMap* color_map,
                       bool interpolate, Stream* mask_str, int mask_width, int mask_height, bool mask_invert,
                       bool mask_interpolate) override {
    note_image(state);
    OutputDev::drawMaskedImage(state, ref, str, width, height, color_map, interpolate, mask_str, mask_width,
                               mask_height, mask_invert, mask_interpolate);
  }
  void drawSoftMaskedImage(GfxState* state, Object* ref, Stream* str, int width, int height,
                           GfxImageColorMap* color_map, bool interpolate, Stream* mask_str, int mask_width,
                           int mask_height, GfxImageColorMap* mask_color_map, bool mask_interpolate) override {
    note_image(state);
    OutputDev::drawSoftMaskedImage(state, ref, str, width, height, color_map, interpolate, mask_str, mask_width,
                                   mask_height, mask_color_map, mask_interpolate);
  }

  [[nodiscard]] bool budget_spent() const { return seen_ >= budget_; }

  std::uint64_t visible = 0;
  std::uint64_t undecodable = 0;
  std::uint64_t invisible = 0;
  double max_image_cover = 0;

 private:
  void count_glyph(const Unicode* u, int u_len, bool painted_invisibly) {
    if (seen_ >= budget_) return;
    ++seen_;
    if (u == nullptr || u_len <= 0) {
      ++undecodable;
      return;
    }
    for (int i = 0; i < u_len; ++i) {
      const Unicode c = u[i];
      if (c <= 0x10FFFF && u_isUWhiteSpace(static_cast<UChar32>(c))) continue;
      if (undecodable_char(c) || c > 0x10FFFF) {
        ++undecodable;
      } else if (painted_invisibly) {
        ++invisible;
      } else {
        ++visible;
      }
    }
  }

  void note_image(GfxState* state) {
    const double* m = state->getCTM();
    double xs[4];
    double ys[4];
    const double corners[4][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
    for (int i = 0; i < 4; ++i) {
      xs[i] = m[0] * corners[i][0] + m[2] * corners[i][1] + m[4];
      ys[i] = m[1] * corners[i][0] + m[3] * corners[i][1] + m[5];
    }
    const double w = *std::max_element(xs, xs + 4) - *std::min_element(xs, xs + 4);
    const double h = *std::max_element(ys, ys + 4) - *std::min_element(ys, ys + 4);
    const double cover = (w * h) / std::max(page_area_, 1.0);
    if (std::isfinite(cover) && cover > max_image_cover) max_image_cover = cover;
  }

  double page_area_;
  std::uint64_t budget_;
  std::uint64_t seen_ = 0;
};

bool stop_when_spent(void* data) { return static_cast<ProbeDevice*>(data)->budget_spent(); }

}  // namespace

PdfTextKind pdf_text_probe(const PdfDocument& doc, std::uint64_t max_pages, std::uint64_t max_glyphs) {
  PDFDoc& parser = doc.parser();
  const auto count = static_cast<std::uint64_t>(std::max(parser.getNumPages(), 0));
  ProbeTotals totals;
  for (const std::uint64_t index : probe_sample_pages(std::min(count, max_pages))) {
    Page* page = parser.getPage(static_cast<int>(index) + 1);
    if (page == nullptr) continue;
    const BoxSize size = page_box_size(*page);
    const double w = size.width;
    const double h = size.height;
    if (!std::isfinite(w) || !std::isfinite(h) || w <= 0 || h <= 0) continue;
    ProbeDevice device(w * h, max_glyphs);
    parser.displayPage(&device, static_cast<int>(index) + 1, 72, 72, 0, false, true, false, &stop_when_spent, &device);
    ++totals.pages;
    totals.visible += device.visible;
    totals.undecodable += device.undecodable;
    totals.invisible += device.invisible;
    if (device.max_image_cover >= 0.7) ++totals.image_pages;
  }
  return probe_classify(totals);
}

}  // namespace tarno::pdf
