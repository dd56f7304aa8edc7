// The text probe: what kind of text a PDF holds (real text, scans with an
// invisible text layer, scans, or undecodable text), judged from glyph and
// image counts of at most five sample pages.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "pdf/document.h"

namespace tarno::pdf {

enum class PdfTextKind { text = 0, scanned_with_text = 1, scanned = 2, garbled_text = 3 };

[[nodiscard]] std::string_view pdf_text_kind_name(PdfTextKind kind);

// Counts of the examined pages.
struct ProbeTotals {
  std::uint64_t visible = 0;      // A
  std::uint64_t undecodable = 0;  // B
  std::uint64_t invisible = 0;    // C
  std::uint64_t pages = 0;        // P
  std::uint64_t image_pages = 0;  // K: pages with one image covering at least 70%
};

// Indices (0-based) of the sample pages among `n`.
[[nodiscard]] std::vector<std::uint64_t> probe_sample_pages(std::uint64_t n);

// The classification of the totals.
[[nodiscard]] PdfTextKind probe_classify(const ProbeTotals& totals);

// Samples, interprets and classifies. Never fails.
[[nodiscard]] PdfTextKind pdf_text_probe(const PdfDocument& doc, std::uint64_t max_pages, std::uint64_t max_glyphs);

}  // namespace tarno::pdf
