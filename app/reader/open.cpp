// reader_open_path:
//   checks ─► canonical path ─► reader_book_load (blocking pool) ─► session id
//          ─► reader_session_insert ─► reader_window_open ─► id
//                                       └ fails ─► reader_session_remove ─► error
#include "app/reader/open.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <filesystem>

#include <fmt/format.h>
#include <openssl/rand.h>
#include <unicode/unistr.h>

#include "textkey/case.h"
#include "base/hash.h"
#include "bookserve/comic.h"
#include "bookserve/reader_book.h"
#include "app/ipc/command_helpers.h"
#include "app/reader/window.h"
#include "reader/markup.h"

namespace tarno::app::reader {
namespace {

namespace fs = std::filesystem;
using bookserve::ReaderError;
using ipc::IpcError;
using ipc::IpcErrorCode;
using ipc::IpcErrorDetail;

IpcError check_error(std::string message) {
  return IpcError{IpcErrorCode::invalid_request, std::move(message), IpcErrorDetail::ReaderUnsupported};
}

IpcError io_error(const std::error_code& ec) {
  IpcErrorCode code = IpcErrorCode::internal;
  if (ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory)
    code = IpcErrorCode::not_found;
  else if (ec == std::errc::permission_denied || ec == std::errc::read_only_file_system)
    code = IpcErrorCode::read_only;
  return IpcError{code, ec.message(), IpcErrorDetail::ReaderNotFound};
}

std::string lower_name(const std::string& name) { return textkey::unicode_lower(name); }

bool ends_with_any(const std::string& name, std::initializer_list<std::string_view> endings) {
  for (std::string_view e : endings)
    if (name.ends_with(e)) return true;
  return false;
}

std::optional<std::string> session_id_new(std::string& failure) {
  std::array<unsigned char, 16> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    failure = "random source failed";
    return std::nullopt;
  }
  std::string id;
  for (unsigned char b : bytes) id += fmt::format("{:02x}", b);
  return id;
}

}  // namespace

IpcError reader_error_ipc(ReaderError error) {
  static constexpr IpcErrorDetail kDetails[] = {IpcErrorDetail::ReaderNotFound,    IpcErrorDetail::ReaderForbidden,
                                                IpcErrorDetail::ReaderTooLarge,    IpcErrorDetail::ReaderCorrupt,
                                                IpcErrorDetail::ReaderUnsupported, IpcErrorDetail::ReaderDrm,
                                                IpcErrorDetail::ReaderIo};
  const auto kind = static_cast<std::size_t>(error);
  const IpcErrorCode code = error == ReaderError::not_found ? IpcErrorCode::not_found
                            : error == ReaderError::io      ? IpcErrorCode::internal
                                                            : IpcErrorCode::invalid_request;
  return IpcError{code, std::string(tarno::reader::reader_error_code(error)), kDetails[kind]};
}

std::string book_key_of(const std::string& canonical_path) {
  const std::string text = tarno::reader::utf8_sanitize(canonical_path);
  return base::sha256_hex(text);
}

bookserve::ReaderResult<bookserve::SessionBook> reader_book_load(const std::string& path, bool sanitize) {
  const std::string name = lower_name(fs::path(path).filename().string());
  if (ends_with_any(name, {".cbz", ".cbr"})) {
    auto comic = bookserve::comic_archive_open(path, bookserve::comic_book_limits());
    if (!comic) return tl::unexpected(comic.error());
    return bookserve::SessionBook(std::make_shared<const bookserve::ComicBook>(std::move(*comic)));
  }
  std::string head;
  {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return tl::unexpected(ReaderError::io);
    head.resize(1024);
    const ssize_t got = ::read(fd, head.data(), head.size());
    ::close(fd);
    if (got < 0) return tl::unexpected(ReaderError::io);
    head.resize(static_cast<std::size_t>(got));
  }
  bookserve::BookLimits limits = bookserve::reader_book_limits();
  limits.sanitize_content = sanitize;
  if (!name.ends_with(".pdf") && !head.starts_with("%PDF-")) {
    auto book = bookserve::reader_book_open(path, limits);
    if (!book) return tl::unexpected(book.error());
    return bookserve::SessionBook(std::make_shared<const bookserve::ReaderBook>(std::move(*book)));
  }
  auto file = tarno::reader::archive_file_open(path, limits.max_file_bytes);
  if (!file) return tl::unexpected(file.error());
  auto first = bookserve::file_read_range(file->fd, file->size, 0, 1024);
  if (!first) return tl::unexpected(ReaderError::io);
  if (std::string_view(reinterpret_cast<const char*>(first->data()), first->size()).find("%PDF-") ==
      std::string_view::npos)
    return tl::unexpected(ReaderError::unsupported);
  auto pdf = std::make_shared<bookserve::PdfBook>();
  pdf->fd = std::exchange(file->fd, -1);
  pdf->size = file->size;
  return bookserve::SessionBook(std::shared_ptr<const bookserve::PdfBook>(std::move(pdf)));
}

tl::expected<std::string, IpcError> reader_open_path(ipc::App& app, const std::string& path,
                                                     std::optional<LibraryLink> library, bool show_failure) {
  if (path.size() > 4096) return tl::unexpected(check_error("path too long"));
  const std::string last = fs::path(path).filename().string();
  if (last.empty() || tarno::reader::utf8_sanitize(last) != last) return tl::unexpected(check_error("no file name"));
  const std::string name = lower_name(last);
  if (!ends_with_any(name, {".epub", ".fb2", ".zip", ".fbz", ".pdf", ".cbz", ".cbr"}))
    return tl::unexpected(check_error("not a book file"));
  std::error_code ec;
  const fs::path canonical = fs::canonical(path, ec);
  if (ec) return tl::unexpected(io_error(ec));
  if (!fs::is_regular_file(canonical, ec) || ec)
    return tl::unexpected(IpcError{IpcErrorCode::not_found, "not a file", IpcErrorDetail::ReaderNotFound});
  ReaderState& state = app.states().get<ReaderState>();
  auto loaded =
      ipc::run_blocking([p = canonical.string(), sanitize = state.sanitize] { return reader_book_load(p, sanitize); });
  if (!loaded) return tl::unexpected(loaded.error());
  auto session = std::make_shared<ReaderSession>();
  if (!*loaded) {
    IpcError failure = reader_error_ipc(loaded->error());
    if (!show_failure) return tl::unexpected(failure);
    session->open_failure = std::move(failure);
  } else {
    session->book = std::move(**loaded);
  }
  std::string random_failure;
  auto id = session_id_new(random_failure);
  if (!id) return tl::unexpected(ipc::internal_error("no randomness: " + random_failure));
  session->library = std::move(library);
  session->canonical_path = canonical;
  session->file_name = tarno::reader::utf8_sanitize(canonical.filename().string());
  session->book_key = book_key_of(canonical.string());
  reader_session_insert(state, *id, session);
  if (auto opened = reader_window_open(app, *id, session->file_name); !opened) {
    reader_session_remove(state, *id);
    return tl::unexpected(IpcError{IpcErrorCode::internal, opened.error(), IpcErrorDetail::ReaderWindowFailed});
  }
  return *id;
}

}  // namespace tarno::app::reader
