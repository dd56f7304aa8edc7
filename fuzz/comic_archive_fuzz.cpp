// Comic archives of any shape: opened, every page read and measured, the
// panels of the first page found; nothing may crash or read past a limit.
#include <cstdint>
#include <vector>

#include "bookserve/comic.h"
#include "bookserve/panels.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tarno;
  bookserve::BookLimits limits = bookserve::comic_book_limits();
  limits.max_entry_bytes = 8u << 20;
  limits.max_total_bytes = 64u << 20;
  auto archive = reader::archive_from_bytes(std::vector<std::uint8_t>(data, data + size), limits);
  if (!archive) return 0;
  auto comic = bookserve::comic_book_build(std::move(*archive), limits);
  if (!comic) return 0;
  for (std::uint64_t i = 0; i < comic->pages.size() && i < 8; ++i) (void)bookserve::comic_page_read(*comic, i);
  if (auto grey = bookserve::comic_page_decode(*comic, 0)) {
    if (auto small = bookserve::grey_downscale(grey->pixels, grey->width, grey->height)) {
      const auto [level, match] = bookserve::page_background(*small);
      (void)match;
      (void)bookserve::comic_page_panels(*small, level, true);
      (void)bookserve::page_crop_box(*small);
    }
  }
  return 0;
}
