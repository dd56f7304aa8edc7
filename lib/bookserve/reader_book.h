// Opening a book file for the reader window: an EPUB (or an FB2 book turned
// into one in memory) becomes an immutable ReaderBook that lists exactly
// what may be served, under which kind and media type, with rewritten
// container and package documents that list the same. Protected books are
// refused (drm). Shared read-only by every request of a session.
//   auto book = reader_book_open(path, reader_book_limits());
//   if (!book) show(reader::reader_error_code(book.error()));
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <tl/expected.hpp>

#include "bookserve/book_names.h"
#include "reader/archive.h"
#include "reader/epub_docs.h"
#include "reader/error.h"

namespace tarno::bookserve {

using reader::ReaderError;
template <class T>
using ReaderResult = tl::expected<T, ReaderError>;

struct BookLimits : reader::ArchiveLimits {
  bool sanitize_content = true;
};

// The limits the reader window opens books with; comics differ in file size.
[[nodiscard]] BookLimits reader_book_limits();
[[nodiscard]] BookLimits comic_book_limits();

struct BookResource {
  ResourceKind kind;
  std::string media_type;  // images and fonts
  std::size_t entry = 0;
  std::optional<reader::FontObfuscation> obfuscation;
};

struct BookEntry {
  std::string path;
  std::uint64_t size = 0;
};

struct EpubFontKeys {
  std::optional<std::array<std::uint8_t, 20>> idpf_key;
  std::optional<std::array<std::uint8_t, 16>> adobe_key;
};

struct ReaderBook {
  std::shared_ptr<const reader::BookArchive> archive;
  std::vector<BookEntry> entries;
  std::vector<std::string> spine_paths;
  std::string package_path;
  std::string container_xml;
  std::string package_xml;
  BookLimits limits;
  std::unordered_map<std::string, BookResource> resources;
  EpubFontKeys font_keys;
  bool from_fb2 = false;
};

// Opens a book file: ZIP with a container document (EPUB), zipped or plain
// FB2 (converted), else unsupported. io, too_large, corrupt, drm and
// unsupported as the file and its documents give.
[[nodiscard]] ReaderResult<ReaderBook> reader_book_open(const std::string& path, const BookLimits& limits);
// Builds the book from an opened archive (consumed).
[[nodiscard]] ReaderResult<ReaderBook> epub_book_assemble(reader::BookArchive archive, bool from_fb2,
                                                          const BookLimits& limits);
// Converts FB2 bytes (plain or zipped) and assembles the result.
[[nodiscard]] ReaderResult<ReaderBook> fb2_book_open(std::string_view bytes, const BookLimits& limits);

[[nodiscard]] EpubFontKeys epub_font_keys(const reader::OpfPackage& package);

// Positional reads of [start, min(end, length)) from an open file; shorter at
// end of file; io on a read failure.
[[nodiscard]] ReaderResult<std::vector<std::uint8_t>> file_read_range(int fd, std::uint64_t length, std::uint64_t start,
                                                                      std::uint64_t end);

}  // namespace tarno::bookserve
