// The two custom URI schemes as plain functions: a request (method, address,
// asking window, headers) in, an answer (status, headers, body) out, so they
// run on any worker thread and are tested without a window.
//   "tabook": tabook://localhost/<session id>/<entry path> serves a reader
//   session's book (EPUB entries through the document pipeline, comic pages,
//   PDF byte ranges, the user's imported fonts) only to that session's window.
//   "tbcover": see cover_scheme.h.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "bookserve/comic.h"
#include "bookserve/reader_book.h"

namespace tarno::bookserve {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct SchemeCall {
  std::string method;  // "GET", "HEAD", ...
  std::string uri;     // full address
  std::string window;  // label of the asking web view
  Headers headers;     // request headers
};

struct SchemeAnswer {
  int status = 404;
  Headers headers;  // in the order they are added
  std::string body;
};

// A PDF opened for the reader: read only by positioned reads.
struct PdfBook {
  int fd = -1;
  std::uint64_t size = 0;
  PdfBook() = default;
  PdfBook(const PdfBook&) = delete;
  PdfBook& operator=(const PdfBook&) = delete;
  ~PdfBook();
};

// What a session holds: nothing (its book failed to open), or one book.
using SessionBook = std::variant<std::monostate, std::shared_ptr<const ReaderBook>, std::shared_ptr<const ComicBook>,
                                 std::shared_ptr<const PdfBook>>;

struct UserFont {
  std::string bytes;
  std::string media_type;
};

// What the handler needs from the application.
struct BookSchemeContext {
  // The book of a session id; nothing when the session is unknown.
  std::function<std::optional<SessionBook>(std::string_view session_id)> session_book;
  // One of the user's imported fonts by id.
  std::function<std::optional<UserFont>(std::string_view font_id)> user_font;
  // The URL of the page the window shows; nothing when there is none.
  std::function<std::optional<std::string>(std::string_view window)> page_url;
  bool frame_csp = true;
};

// "X-Content-Type-Options: nosniff" and an empty body.
[[nodiscard]] SchemeAnswer scheme_response_new(int status);
// The path part of a scheme address ("/" when empty).
[[nodiscard]] std::string scheme_uri_path(std::string_view uri);
// The value of the first request header named `name` (ASCII case-insensitive).
[[nodiscard]] std::optional<std::string_view> request_header(const SchemeCall& call, std::string_view name);
[[nodiscard]] bool is_header_value(std::string_view value);

[[nodiscard]] SchemeAnswer reader_scheme_handle(const BookSchemeContext& context, const SchemeCall& call);
[[nodiscard]] std::optional<std::string> reader_allow_origin(const BookSchemeContext& context, const SchemeCall& call);

// A PDF session's one address, "book.pdf", with single byte ranges; a range
// answer is capped at kPdfRangeCap bytes (a longer request is shortened and
// the Content-Range says so) so that no request is read whole into memory.
inline constexpr std::uint64_t kPdfRangeCap = 8u << 20;
[[nodiscard]] SchemeAnswer pdf_serve(const BookSchemeContext& context, const SchemeCall& call, const PdfBook& pdf,
                                     std::string_view rest);
// (start, end) with start < end <= size, or nothing.
[[nodiscard]] std::optional<std::pair<std::uint64_t, std::uint64_t>> pdf_range_parse(std::string_view text,
                                                                                     std::uint64_t size);

// A session id: exactly 32 of 0-9 and a-f.
[[nodiscard]] bool is_session_id(std::string_view text);

}  // namespace tarno::bookserve
