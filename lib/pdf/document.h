// Loading a PDF held in memory: the one entry to the PDF parser. The size and
// page count are bounded, and the filter chains and inflated sizes of the
// compressed streams are checked before any page is interpreted.
// Relies on poppler's core interface (PDFDoc over a memory stream).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

class PDFDoc;

namespace tarno::pdf {

// Resource limits of all PDF handling; callers pass the defaults.
struct PdfLimits {
  std::uint64_t max_file_bytes = 268'435'456;
  std::uint64_t max_pages = 10'000;
  std::uint64_t max_thumbnail_pixels = 25'000'000;
  std::uint64_t max_outline_entries = 2'000;
  std::uint64_t max_outline_depth = 32;
  std::uint64_t max_images = 500;
  std::uint64_t max_image_file_bytes = 16'777'216;
  std::uint64_t max_images_total_bytes = 134'217'728;
  std::uint64_t max_probe_glyphs = 20'000'000;
  std::uint64_t max_text_bytes = 67'108'864;
  std::uint64_t max_epub_bytes = 268'435'456;
  std::uint64_t max_inflated_stream_bytes = 33'554'432;
  std::uint32_t thumbnail_size = 600;
};

enum class PdfErrorKind { too_large, invalid, protected_, scanned, garbled_text, cancelled, write };

struct PdfError {
  PdfErrorKind kind = PdfErrorKind::invalid;
  std::string message;  // only for `write`
  bool operator==(const PdfError&) const = default;
};

// "pdf.too_large", "pdf.invalid", "pdf.protected", ...
[[nodiscard]] std::string_view pdf_error_code(PdfErrorKind kind);

// A loaded document. Owns the bytes the parser reads from; move-only.
class PdfDocument {
 public:
  PdfDocument(std::shared_ptr<const std::string> bytes, std::unique_ptr<PDFDoc> doc);
  PdfDocument(PdfDocument&&) noexcept;
  PdfDocument& operator=(PdfDocument&&) noexcept;
  ~PdfDocument();

  [[nodiscard]] PDFDoc& parser() const { return *doc_; }
  [[nodiscard]] int page_count() const;

 private:
  std::shared_ptr<const std::string> bytes_;  // must outlive doc_
  std::unique_ptr<PDFDoc> doc_;
};

// The document cannot be opened because of its encryption.
struct PdfEncrypted {};

using PdfLoadResult = std::variant<PdfDocument, PdfEncrypted, PdfError>;

// Opens `bytes` under `limits`. Answers the document, PdfEncrypted, or a
// PdfError of kind too_large (file size, a refused filter chain, a Flate stream
// inflating past max_inflated_stream_bytes, too many pages) or invalid (the
// parser cannot read it, or it has no pages).
[[nodiscard]] PdfLoadResult pdf_load(std::string bytes, const PdfLimits& limits);

namespace detail {
// The raw-byte stream pre-scan: true when a stream breaks the filter rules or
// inflates beyond `max_inflated`.
[[nodiscard]] bool prescan_refuses(std::string_view bytes, std::uint64_t max_inflated);
// Counts inflated bytes without keeping them; true when more than `limit`.
[[nodiscard]] bool inflates_beyond(std::string_view data, std::uint64_t limit);
// Makes the process-wide parser settings exist (idempotent, thread-safe).
void parser_init();
}  // namespace detail

}  // namespace tarno::pdf
