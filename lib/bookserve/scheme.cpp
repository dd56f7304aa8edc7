// The "tabook" scheme.
// Invariants:
//   1. A session's content reaches only the window "reader-<session id>";
//      every other asker gets the same bare 404 as an unknown path.
//   2. Every answer starts from scheme_response_new; error answers carry
//      nothing but their status and "X-Content-Type-Options".
//   3. Nothing is cached; every request looks its session up again.
#include "bookserve/scheme.h"

#include <unistd.h>

#include <charconv>

#include <fmt/format.h>

#include "bookserve/serve.h"
#include "bookserve/text.h"

namespace tarno::bookserve {
namespace {

constexpr std::string_view kFontPrefix = "__tarno_font__/";

void add(SchemeAnswer& a, std::string name, std::string value) {
  a.headers.emplace_back(std::move(name), std::move(value));
}

void add_origin(SchemeAnswer& a, const std::optional<std::string>& origin) {
  if (!origin) return;
  add(a, "Access-Control-Allow-Origin", *origin);
  add(a, "Vary", "Origin");
}

SchemeAnswer fixed_content(const BookSchemeContext& context, const SchemeCall& call, std::string body,
                           std::string media_type) {
  SchemeAnswer a = scheme_response_new(200);
  add(a, "Content-Type", std::move(media_type));
  add(a, "Cache-Control", "no-store");
  add(a, "Content-Security-Policy", "default-src 'none'");
  add_origin(a, reader_allow_origin(context, call));
  a.body = std::move(body);
  return a;
}

std::optional<std::uint64_t> decimal(std::string_view digits, std::size_t max_digits) {
  if (digits.empty() || digits.size() > max_digits) return std::nullopt;
  for (char c : digits)
    if (!is_ascii_digit(c)) return std::nullopt;
  std::uint64_t v = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return v;
}

SchemeAnswer serve_epub(const BookSchemeContext& context, const SchemeCall& call, const ReaderBook& book,
                        std::string_view rest) {
  auto doc = package_document_read(book, rest);
  if (!doc) {
    const ReaderError e = doc.error();
    return scheme_response_new(e == ReaderError::forbidden ? 403 : e == ReaderError::too_large ? 413 : 404);
  }
  SchemeAnswer a = scheme_response_new(200);
  if (is_header_value(doc->media_type)) add(a, "Content-Type", doc->media_type);
  add(a, "Cache-Control", "no-store");
  if (doc->policy && context.frame_csp && is_header_value(*doc->policy))
    add(a, "Content-Security-Policy", *doc->policy);
  add_origin(a, reader_allow_origin(context, call));
  a.body = std::move(doc->body);
  return a;
}

SchemeAnswer serve_comic(const BookSchemeContext& context, const SchemeCall& call, const ComicBook& comic,
                         std::string_view rest) {
  if (!rest.starts_with("page/")) return scheme_response_new(404);
  const auto n = decimal(rest.substr(5), 20);
  if (!n) return scheme_response_new(404);
  auto page = comic_page_read(comic, *n);
  if (!page) return scheme_response_new(page.error() == ReaderError::forbidden ? 403 : 404);
  return fixed_content(context, call, std::move(page->bytes), std::move(page->media_type));
}

}  // namespace

PdfBook::~PdfBook() {
  if (fd >= 0) ::close(fd);
}

SchemeAnswer scheme_response_new(int status) {
  SchemeAnswer a;
  a.status = status;
  a.headers.emplace_back("X-Content-Type-Options", "nosniff");
  return a;
}

std::string scheme_uri_path(std::string_view uri) {
  const std::size_t scheme = uri.find("://");
  std::string_view rest = scheme == std::string_view::npos ? uri : uri.substr(scheme + 3);
  const std::size_t slash = rest.find('/');
  rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash);
  rest = rest.substr(0, rest.find_first_of("?#"));
  return rest.empty() ? std::string("/") : std::string(rest);
}

std::optional<std::string_view> request_header(const SchemeCall& call, std::string_view name) {
  for (const auto& [n, v] : call.headers)
    if (ascii_iequal(n, name)) return std::string_view(v);
  return std::nullopt;
}

bool is_header_value(std::string_view value) {
  return std::none_of(value.begin(), value.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return (u < 0x20 && u != '\t') || u == 0x7F;
  });
}

bool is_session_id(std::string_view text) {
  return text.size() == 32 &&
         std::all_of(text.begin(), text.end(), [](char c) { return is_ascii_digit(c) || (c >= 'a' && c <= 'f'); });
}

std::optional<std::string> reader_allow_origin(const BookSchemeContext& context, const SchemeCall& call) {
  const auto url = context.page_url ? context.page_url(call.window) : std::nullopt;
  if (!url) return std::nullopt;
  const std::size_t sep = url->find("://");
  if (sep == std::string::npos || sep == 0) return std::nullopt;
  const std::string_view after = std::string_view(*url).substr(sep + 3);
  const std::string_view authority = after.substr(0, after.find_first_of("/?#"));
  const std::string_view host_port =
      authority.substr(authority.find('@') == std::string_view::npos ? 0 : authority.find('@') + 1);
  if (host_port.empty() || host_port.front() == ':') return std::nullopt;
  const std::string expected = ascii_lower(url->substr(0, sep)) + "://" + std::string(host_port);
  const auto origin = request_header(call, "Origin");
  if (!origin) return std::string("*");
  for (char c : *origin) {
    const auto u = static_cast<unsigned char>(c);
    if (u != '\t' && (u < 0x20 || u > 0x7E)) return std::string("*");
  }
  if (*origin == expected) return std::string(*origin);
  if (*origin == "null") return std::string("null");
  return std::nullopt;
}

SchemeAnswer reader_scheme_handle(const BookSchemeContext& context, const SchemeCall& call) {
  if (call.method != "GET" && call.method != "HEAD") return scheme_response_new(404);
  const std::string path = scheme_uri_path(call.uri);
  if (path.size() > 4096 || path.front() != '/') return scheme_response_new(404);
  const std::size_t slash = path.find('/', 1);
  if (slash == std::string::npos) return scheme_response_new(404);
  const std::string_view session = std::string_view(path).substr(1, slash - 1);
  const std::string_view rest = std::string_view(path).substr(slash + 1);
  if (rest.empty() || !is_session_id(session)) return scheme_response_new(404);
  if (call.window.size() != 7 + 32 || !call.window.starts_with("reader-") || call.window.substr(7) != session)
    return scheme_response_new(404);
  const auto book = context.session_book ? context.session_book(session) : std::nullopt;
  if (!book) return scheme_response_new(404);
  SchemeAnswer answer = scheme_response_new(404);
  if (rest.starts_with(kFontPrefix)) {
    auto font = context.user_font ? context.user_font(rest.substr(kFontPrefix.size())) : std::nullopt;
    if (font) answer = fixed_content(context, call, std::move(font->bytes), std::move(font->media_type));
  } else if (const auto* comic = std::get_if<std::shared_ptr<const ComicBook>>(&*book)) {
    answer = serve_comic(context, call, **comic, rest);
  } else if (const auto* pdf = std::get_if<std::shared_ptr<const PdfBook>>(&*book)) {
    answer = pdf_serve(context, call, **pdf, rest);
  } else if (const auto* epub = std::get_if<std::shared_ptr<const ReaderBook>>(&*book)) {
    answer = serve_epub(context, call, **epub, rest);
  }
  if (call.method == "HEAD") answer.body.clear();
  return answer;
}

std::optional<std::pair<std::uint64_t, std::uint64_t>> pdf_range_parse(std::string_view text, std::uint64_t size) {
  text = trim_unicode_space(text);
  if (!text.starts_with("bytes=")) return std::nullopt;
  const std::string_view rest = text.substr(6);
  if (rest.find(',') != std::string_view::npos) return std::nullopt;
  const std::size_t dash = rest.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const std::string_view first = trim_unicode_space(rest.substr(0, dash));
  const std::string_view second = trim_unicode_space(rest.substr(dash + 1));
  if (!first.empty()) {
    const auto start = decimal(first, 20);
    if (!start) return std::nullopt;
    std::uint64_t end = size;
    if (!second.empty()) {
      const auto last = decimal(second, 20);
      if (!last || *last < *start) return std::nullopt;
      end = std::min(*last == UINT64_MAX ? *last : *last + 1, size);
    }
    if (*start < size && *start < end) return std::pair{*start, end};
    return std::nullopt;
  }
  const auto n = decimal(second, 20);
  if (!n || size == 0 || *n == 0) return std::nullopt;
  return std::pair{*n > size ? 0 : size - *n, size};
}

SchemeAnswer pdf_serve(const BookSchemeContext& context, const SchemeCall& call, const PdfBook& pdf,
                       std::string_view rest) {
  if (rest != "book.pdf") return scheme_response_new(404);
  std::uint64_t start = 0, end = pdf.size;
  bool ranged = false;
  if (const auto range = request_header(call, "Range")) {
    std::optional<std::pair<std::uint64_t, std::uint64_t>> parsed;
    const bool printable = std::all_of(range->begin(), range->end(), [](char c) {
      const auto u = static_cast<unsigned char>(c);
      return u == '\t' || (u >= 0x20 && u <= 0x7E);
    });
    if (printable) parsed = pdf_range_parse(*range, pdf.size);
    if (!parsed) {
      SchemeAnswer a = scheme_response_new(416);
      add(a, "Content-Range", fmt::format("bytes */{}", pdf.size));
      return a;
    }
    std::tie(start, end) = *parsed;
    ranged = true;
  }
  // A range answer never holds more than the cap; a client asking for the
  // whole of a large file gets its first part as a range and asks for more.
  if (end - start > kPdfRangeCap) {
    end = start + kPdfRangeCap;
    ranged = true;
  }
  std::string body;
  if (call.method != "HEAD") {
    auto bytes = file_read_range(pdf.fd, pdf.size, start, end);
    if (!bytes || bytes->size() != end - start) return scheme_response_new(500);
    body.assign(bytes->begin(), bytes->end());
  }
  SchemeAnswer a = scheme_response_new(ranged ? 206 : 200);
  add(a, "Content-Type", "application/pdf");
  add(a, "Cache-Control", "no-store");
  add(a, "Accept-Ranges", "bytes");
  if (context.frame_csp) add(a, "Content-Security-Policy", std::string(kReaderContentPolicy));
  if (ranged) add(a, "Content-Range", fmt::format("bytes {}-{}/{}", start, end - 1, pdf.size));
  if (auto origin = reader_allow_origin(context, call)) {
    add(a, "Access-Control-Allow-Origin", *origin);
    add(a, "Vary", "Origin");
    add(a, "Access-Control-Expose-Headers", "Content-Range, Accept-Ranges");
  }
  a.body = std::move(body);
  return a;
}

}  // namespace tarno::bookserve
