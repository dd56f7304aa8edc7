// Serving one entry of an opened EPUB to a reader window: the request path
// becomes an in-book path (forbidden when it is unsafe, not_found when no
// resource has it), the bytes are read under their caps, checked against
// what they claim to be, fonts de-obfuscated, and markup and style sheets
// parsed and rewritten so that nothing active survives. Nothing is cached.
//   auto doc = package_document_read(book, "OEBPS/Text/ch%201.xhtml");
//   if (doc) respond(200, doc->media_type, doc->body, doc->policy);
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "bookserve/reader_book.h"

namespace tarno::bookserve {

// The policy sent with every served markup document.
inline constexpr std::string_view kReaderContentPolicy =
    "default-src 'none'; img-src 'self' blob: data:; style-src 'self' blob: 'unsafe-inline'; font-src 'self' "
    "blob: data:; script-src 'none'; script-src-attr 'none'; connect-src 'none'; media-src 'none'; object-src "
    "'none'; frame-src 'none'; child-src 'none'; worker-src 'none'; manifest-src 'none'; base-uri 'none'; "
    "form-action 'none'";

struct ServedDocument {
  std::string media_type;
  std::string body;
  std::optional<std::string> policy;
};

// forbidden: unsafe path, content that is not what it claims; not_found: no
// such resource; too_large / corrupt: size caps, unparsable markup.
[[nodiscard]] ReaderResult<ServedDocument> package_document_read(const ReaderBook& book, std::string_view request_path);

// The in-book path a request path names, or forbidden.
[[nodiscard]] ReaderResult<std::string> request_book_path(std::string_view request_path, std::uint64_t max_path_bytes);

// "font/ttf", "font/otf", "font/collection", "font/woff", "font/woff2" or nothing.
[[nodiscard]] std::optional<std::string_view> sniff_font_type(std::string_view bytes);

}  // namespace tarno::bookserve
