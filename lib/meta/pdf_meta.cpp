#include "meta/pdf_meta.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "meta/extract.h"
#include "meta/image_decode.h"
#include "meta/text_clean.h"
#include "pdf/readout.h"
#include "reader/sniff.h"

namespace tarno::meta {

namespace {

constexpr std::uint64_t kMaxPdfBytes = 268'435'456;
constexpr std::size_t kMaxCoverBytes = 20'971'520;

ExtractedMeta failed(ExtractFailure why) {
  ExtractedMeta m;
  m.failure = why;
  return m;
}

struct FdClose {
  int fd;
  ~FdClose() {
    if (fd >= 0) ::close(fd);
  }
};

// Reads the whole file, at most one byte past the limit.
std::optional<ExtractedMeta> read_file(const std::string& path, std::string& out) {
  const FdClose file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (file.fd < 0) return failed(ExtractFailure::unreadable);
  struct stat st {};
  if (::fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode)) return failed(ExtractFailure::unreadable);
  if (static_cast<std::uint64_t>(st.st_size) > kMaxPdfBytes) return failed(ExtractFailure::too_large);
  out.reserve(std::min<std::size_t>(static_cast<std::size_t>(st.st_size), 16u << 20));
  char buf[1 << 16];
  for (;;) {
    const ssize_t n = ::read(file.fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failed(ExtractFailure::unreadable);
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
    if (out.size() > kMaxPdfBytes) return failed(ExtractFailure::too_large);  // the file grew
  }
  return std::nullopt;
}

void fill(ExtractedMeta& m, pdf::PdfReadout& r) {
  if (r.meta.title) m.title = meta_text_clean(*r.meta.title, 500);
  for (const std::string& text : r.meta.authors) {
    if (m.authors.size() >= 50) break;
    auto person = person_from_text(text, std::nullopt, ContributorRole::author);
    if (!person) continue;
    const bool held = std::any_of(m.authors.begin(), m.authors.end(), [&](const Contributor& c) {
      return c.name == person->name && c.role == person->role;
    });
    if (!held) m.authors.push_back(std::move(*person));
  }
  if (r.meta.subject) m.description = meta_description_clean(*r.meta.subject);
  std::vector<std::string> lowered;
  for (const std::string& keyword : r.meta.keywords) {
    if (m.tags.size() >= 50) break;
    auto tag = meta_text_clean(keyword, 100);
    if (!tag) continue;
    std::string lower = unicode_lower(*tag);
    if (std::find(lowered.begin(), lowered.end(), lower) != lowered.end()) continue;
    lowered.push_back(std::move(lower));
    m.tags.push_back(std::move(*tag));
  }
  if (r.meta.language) {
    if (auto lang = meta_language_normalize(*r.meta.language)) m.languages.push_back(std::move(*lang));
  }
  m.text_pdf = r.kind == pdf::PdfTextKind::text;
  if (r.first_page_jpeg && r.first_page_jpeg->size() <= kMaxCoverBytes) {
    const std::string& jpeg = *r.first_page_jpeg;
    const auto type = reader::sniff_image_type(jpeg);
    if (type && image_decode_bounded(jpeg, kCoverDecodeLimits)) {
      m.cover = ExtractedCover{std::vector<std::uint8_t>(jpeg.begin(), jpeg.end()), std::string(*type)};
    }
  }
}

}  // namespace

ExtractedMeta pdf_meta_read(const std::string& path) {
  std::string bytes;
  if (auto failure = read_file(path, bytes)) return *failure;
  pdf::PdfReadResult result = pdf::pdf_read_isolated(std::move(bytes), pdf::PdfLimits{});
  ExtractedMeta m;
  if (std::holds_alternative<pdf::PdfEncrypted>(result)) {
    m.is_protected = true;
    return m;
  }
  if (const auto* error = std::get_if<pdf::PdfError>(&result)) {
    if (error->kind == pdf::PdfErrorKind::protected_) {
      m.is_protected = true;
      return m;
    }
    return failed(error->kind == pdf::PdfErrorKind::too_large ? ExtractFailure::too_large : ExtractFailure::unreadable);
  }
  fill(m, std::get<pdf::PdfReadout>(result));
  return m;
}

}  // namespace tarno::meta
