#include "bookserve/serve.h"

#include "base/percent.h"
#include "bookserve/css.h"
#include "bookserve/rewrite.h"
#include "bookserve/text.h"
#include "reader/paths.h"
#include "reader/sniff.h"

#include <unicode/ucnv.h>

namespace tarno::bookserve {
namespace {

using Fail = tl::unexpected<ReaderError>;

std::string lenient_decode(std::string_view s) { return reader::utf8_sanitize(base::percent_decode_lenient(s)); }

std::string_view as_view(const std::vector<std::uint8_t>& b) {
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}

bool starts_with_markup(std::string_view b) {
  if (b.starts_with("\xFF\xFE") || b.starts_with("\xFE\xFF")) return true;
  if (b.starts_with("\xEF\xBB\xBF")) b.remove_prefix(3);
  while (!b.empty() && (b.front() == '\t' || b.front() == '\n' || b.front() == '\r' || b.front() == ' '))
    b.remove_prefix(1);
  return !b.empty() && b.front() == '<';
}

ReaderResult<ServedDocument> serve_markup(const ReaderBook& book, const std::string& path, ResourceKind kind,
                                          std::string_view bytes) {
  if (reader::sniff_image_type(bytes) || sniff_font_type(bytes)) return Fail(ReaderError::forbidden);
  if (kind != ResourceKind::document && !starts_with_markup(bytes)) return Fail(ReaderError::forbidden);
  if (bytes.size() > book.limits.max_markup_bytes) return Fail(ReaderError::too_large);
  std::string decoded;  // holds the text only when it had to be converted
  const std::string_view text = reader::decode_markup_view(bytes, decoded);
  reader::ParseOptions options{book.limits.parse_limits, kind == ResourceKind::ncx ? nullptr : markup_name_allowed};
  auto root = reader::parse_markup_tree(text, options, kind == ResourceKind::document);
  if (!root) return Fail(root.error());
  const std::string_view local = local_name(root->name);
  if (kind == ResourceKind::ncx) {
    if (!ascii_iequal(local, "ncx")) return Fail(ReaderError::forbidden);
    return ServedDocument{"application/x-dtbncx+xml", ncx_document_write(*root, path),
                          std::string(kReaderContentPolicy)};
  }
  if (kind == ResourceKind::svg && !ascii_iequal(local, "svg")) return Fail(ReaderError::forbidden);
  const bool svg = kind == ResourceKind::svg;
  return ServedDocument{svg ? "image/svg+xml" : "application/xhtml+xml",
                        content_document_write(*root, svg, path, text.size()), std::string(kReaderContentPolicy)};
}

std::string decode_with(const char* encoding, std::string_view bytes) {
  UErrorCode status = U_ZERO_ERROR;
  UConverter* conv = ucnv_open(encoding, &status);
  if (U_FAILURE(status)) return reader::utf8_sanitize(bytes);
  std::string out(bytes.size() * 3 + 16, '\0');
  status = U_ZERO_ERROR;
  const int32_t n = ucnv_toAlgorithmic(UCNV_UTF8, conv, out.data(), static_cast<int32_t>(out.size()), bytes.data(),
                                       static_cast<int32_t>(bytes.size()), &status);
  ucnv_close(conv);
  if (U_FAILURE(status)) return reader::utf8_sanitize(bytes);
  out.resize(static_cast<std::size_t>(n));
  return out;
}

ReaderResult<ServedDocument> serve_stylesheet(const std::string& path, std::string_view bytes,
                                              const BookLimits& limits) {
  if (bytes.size() > limits.max_markup_bytes) return Fail(ReaderError::too_large);
  std::string text;
  if (bytes.starts_with("\xEF\xBB\xBF")) {
    text = reader::utf8_sanitize(bytes.substr(3));
  } else if (bytes.size() >= 2 && bytes.starts_with("\xFF\xFE")) {
    text = decode_with("UTF-16LE", bytes.substr(2));
  } else if (bytes.size() >= 2 && bytes.starts_with("\xFE\xFF")) {
    text = decode_with("UTF-16BE", bytes.substr(2));
  } else if (bytes.size() > 10 && bytes.starts_with("@charset \"")) {
    const std::size_t close = bytes.find('"', 10);
    // The markup decoder applies the standard label rule to a declaration.
    if (close == std::string_view::npos) {
      text = reader::utf8_sanitize(bytes);
    } else {
      const std::string declaration = "encoding=\"" + std::string(bytes.substr(10, close - 10)) + "\"";
      text = reader::decode_markup_bytes(declaration + std::string(bytes));
      text.erase(0, declaration.size());
    }
  } else {
    text = reader::utf8_sanitize(bytes);
  }
  return ServedDocument{"text/css", css_sanitize_sheet(text, path), std::nullopt};
}

}  // namespace

std::optional<std::string_view> sniff_font_type(std::string_view b) {
  using namespace std::string_view_literals;
  if (b.size() < 4) return std::nullopt;
  const std::string_view head = b.substr(0, 4);
  if (head == "\x00\x01\x00\x00"sv || head == "true") return "font/ttf";
  if (head == "OTTO") return "font/otf";
  if (head == "ttcf") return "font/collection";
  if (head == "wOFF") return "font/woff";
  if (head == "wOF2") return "font/woff2";
  return std::nullopt;
}

ReaderResult<std::string> request_book_path(std::string_view request_path, std::uint64_t max_path_bytes) {
  if (request_path.size() > 3 * max_path_bytes) return Fail(ReaderError::forbidden);
  auto decoded = reader::percent_decode(request_path);
  if (!decoded || decoded->size() > max_path_bytes || !reader::is_safe_book_path(*decoded))
    return Fail(ReaderError::forbidden);
  if (decoded->find('%') != std::string::npos) {
    std::string again = lenient_decode(*decoded);
    if (!reader::is_safe_book_path(again)) return Fail(ReaderError::forbidden);
    return again;
  }
  return std::move(*decoded);
}

ReaderResult<ServedDocument> package_document_read(const ReaderBook& book, std::string_view request_path) {
  auto path = request_book_path(request_path, book.limits.max_path_bytes);
  if (!path) return Fail(path.error());
  auto it = book.resources.find(*path);
  if (it == book.resources.end()) return Fail(ReaderError::not_found);
  const BookResource& resource = it->second;
  if (resource.kind == ResourceKind::container)
    return ServedDocument{"application/xml", book.container_xml, std::string(kReaderContentPolicy)};
  if (resource.kind == ResourceKind::package)
    return ServedDocument{"application/oebps-package+xml", book.package_xml, std::string(kReaderContentPolicy)};
  auto bytes = reader::archive_read_entry(*book.archive, resource.entry, book.limits.max_entry_bytes);
  if (!bytes) return Fail(bytes.error());
  switch (resource.kind) {
    case ResourceKind::document:
    case ResourceKind::svg:
    case ResourceKind::ncx:
      return serve_markup(book, *path, resource.kind, as_view(*bytes));
    case ResourceKind::stylesheet:
      return serve_stylesheet(*path, as_view(*bytes), book.limits);
    case ResourceKind::image:
      if (!reader::sniff_image_type(as_view(*bytes))) return Fail(ReaderError::forbidden);
      return ServedDocument{resource.media_type, std::string(as_view(*bytes)), std::nullopt};
    case ResourceKind::font: {
      if (resource.obfuscation) {
        const bool idpf = *resource.obfuscation == reader::FontObfuscation::idpf;
        if (idpf ? !book.font_keys.idpf_key : !book.font_keys.adobe_key) return Fail(ReaderError::corrupt);
        const std::size_t span = std::min<std::size_t>(bytes->size(), idpf ? 1040 : 1024);
        for (std::size_t i = 0; i < span; ++i)
          (*bytes)[i] ^= idpf ? (*book.font_keys.idpf_key)[i % 20] : (*book.font_keys.adobe_key)[i % 16];
      }
      if (!sniff_font_type(as_view(*bytes))) return Fail(ReaderError::forbidden);
      return ServedDocument{resource.media_type, std::string(as_view(*bytes)), std::nullopt};
    }
    case ResourceKind::container:
    case ResourceKind::package:
      break;
  }
  return Fail(ReaderError::not_found);
}

}  // namespace tarno::bookserve
