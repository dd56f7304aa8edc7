// Comic book archives for the reader: a ZIP of page images (CBZ, or a CBR
// that is really a ZIP) becomes a ComicBook with its pages in natural name
// order, their media types and sizes measured from the first bytes only,
// and the ComicInfo.xml hints (right-to-left, double pages, front cover).
// Pages are served whole and checked by their signature on every read.
//   auto comic = comic_archive_open(path, comic_book_limits());
//   auto page = comic_page_read(*comic, 0);   // (bytes, "image/jpeg")
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bookserve/reader_book.h"

namespace tarno::bookserve {

struct ComicPage {
  std::string name;
  std::string media_type;
  std::uint64_t number = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct ComicBook {
  std::shared_ptr<const reader::BookArchive> archive;
  std::optional<std::uint64_t> front_cover;
  std::vector<std::uint64_t> double_pages;  // ascending, unique, below the page count
  std::vector<ComicPage> pages;
  bool right_to_left = false;
  std::vector<std::size_t> page_entries;
  BookLimits limits;
};

struct PageBytes {
  std::string bytes;
  std::string media_type;
};

// unsupported: under 4 bytes, RAR, not a ZIP; drm: only encrypted pages;
// corrupt: no page; too_large: limits, or a page image too big.
[[nodiscard]] ReaderResult<ComicBook> comic_archive_open(const std::string& path, const BookLimits& limits);
[[nodiscard]] ReaderResult<ComicBook> comic_book_build(reader::BookArchive archive, const BookLimits& limits);
// not_found past the last page; forbidden when the entry is no image.
[[nodiscard]] ReaderResult<PageBytes> comic_page_read(const ComicBook& comic, std::uint64_t page);
// Width and height from the leading bytes of an image (12,000 a side, 50 MP).
[[nodiscard]] ReaderResult<std::pair<std::uint32_t, std::uint32_t>> comic_page_dimensions(std::string_view bytes);

}  // namespace tarno::bookserve
